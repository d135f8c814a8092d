#include "platform/copy_group.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using Files = std::map<std::string, std::string>;

// A ticket converted through the group: its copy aimed at its name, its input deleted or
// replaced by the copy.
class CopyGroupTest : public ::testing::Test {
 protected:
  // 0, or the errno of the aim that refused (the copy then joins with its input kept, as a run
  // keeps it beside an input it may not delete).
  int convert(const std::string& input, const std::string& output, std::string_view bytes,
              InputFate fate, std::function<void(bool)> done = {}) {
    DosView::Stated stated = dos.state("C:\\" + input);
    EXPECT_EQ(stated.error, 0) << input;
    OpenedDraft opened = dos.open_draft("C:\\" + output);
    if (!opened.draft) return opened.error;
    EXPECT_EQ(::write(opened.draft.fd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    GroupedCopy copy;
    copy.draft = std::move(opened.draft);
    copy.done = std::move(done);
    if (int error = dos.aim_copy(copy, "C:\\" + output, Replace::kSameBytesOnly)) return error;
    int error = dos.aim_input(copy, "C:\\" + input, fate, stated.state);
    group.add(std::move(copy));
    return error;
  }
  // The regular files on disk, drafts included, with their bytes.
  static Files on_disk() {
    Files files;
    for (const auto& entry : fs::directory_iterator("."))
      files[entry.path().filename().string()] = read_file(entry.path());
    return files;
  }

  testing::TempDir temp;  // entered before the view opens the working directory
  DosView dos;
  CopyGroup group;
};

TEST_F(CopyGroupTest, NothingChangesOnDiskUntilTheCommit) {
  write_file("ps1.tic", "one");
  write_file("PS2.TIC", "two");
  write_file("PS3.TIC", "three");
  write_file("PC3.TIC", "THREE");  // a rerun's copy of the same bytes
  ASSERT_EQ(convert("PS1.TIC", "PC1.TIC", "ONE", InputFate::kDelete), 0);
  ASSERT_EQ(convert("PS2.TIC", "PC2.TIC", "TWO", InputFate::kPutBack), 0);
  ASSERT_EQ(convert("PS3.TIC", "PC3.TIC", "THREE", InputFate::kDelete), 0);
  EXPECT_EQ(group.size(), 3u);
  // Beside the four files only drafts, with names or (where the file system allows) without.
  Files before = on_disk();
  EXPECT_LE(std::erase_if(before, [](const auto& file) { return is_draft_name(file.first); }), 3u);
  EXPECT_EQ(
      before,
      (Files{{"ps1.tic", "one"}, {"PS2.TIC", "two"}, {"PS3.TIC", "three"}, {"PC3.TIC", "THREE"}}));

  EXPECT_EQ(group.commit().error, 0);
  EXPECT_TRUE(group.empty());
  EXPECT_EQ(on_disk(), (Files{{"PC1.TIC", "ONE"}, {"PS2.TIC", "TWO"}, {"PC3.TIC", "THREE"}}));
  EXPECT_EQ(group.commit().error, 0) << "an empty group commits nothing";
}

// The checks come when a copy is aimed; what is refused there never joins as asked.
TEST_F(CopyGroupTest, RefusalsComeAtTheAim) {
  write_file("PS1.TIC", "one");
  write_file("PC1.TIC", "other bytes");
  EXPECT_EQ(convert("PS1.TIC", "PC1.TIC", "ONE", InputFate::kDelete), EEXIST);
  write_file("PS2.TIC", "two");
  ASSERT_EQ(::chmod("PS2.TIC", 0444), 0);
  EXPECT_EQ(convert("PS2.TIC", "PC2.TIC", "TWO", InputFate::kPutBack), EACCES);
  EXPECT_EQ(group.size(), 1u);
  EXPECT_EQ(group.commit().error, 0);
  EXPECT_EQ(
      on_disk(),
      (Files{
          {"PC1.TIC", "other bytes"}, {"PC2.TIC", "TWO"}, {"PS1.TIC", "one"}, {"PS2.TIC", "two"}}));
}

// An input that another file took, or that changed, after its aim stays as it is.
TEST_F(CopyGroupTest, AnInputChangedBeforeTheCommitStays) {
  for (InputFate fate : {InputFate::kDelete, InputFate::kPutBack}) {
    SCOPED_TRACE(fate == InputFate::kDelete ? "delete" : "put back");
    for (const char* input : {"PS1.TIC", "PS2.TIC"}) write_file(input, "ticket");
    ASSERT_EQ(convert("PS1.TIC", "PC1.TIC", "ONE", fate), 0);
    ASSERT_EQ(convert("PS2.TIC", "PC2.TIC", "TWO", fate), 0);
    write_file("PS1.TIC", "rewritten");
    write_file("new", "new ticket");
    fs::rename("new", "PS2.TIC");
    // The changed input is told; its copy, of the text before the change, goes. The other
    // file stays, and the copy of the input it replaced keeps its own name.
    CommitFailure failure = group.commit();
    EXPECT_EQ(failure.error, kFileChanged);
    EXPECT_EQ(failure.dos, "PS1.TIC");
    EXPECT_EQ(on_disk(),
              (Files{{"PC2.TIC", "TWO"}, {"PS1.TIC", "rewritten"}, {"PS2.TIC", "new ticket"}}));
    for (const auto& [name, bytes] : on_disk()) fs::remove(name);
    dos.forget();
  }
}

// A group large enough to delete its inputs on workers: the inputs changed meanwhile stay, the
// first of them in the group's order is told, and each owner is told of its step on this thread,
// in that order.
TEST_F(CopyGroupTest, ManyDeletesReportInTheGroupsOrder) {
  constexpr int kTickets = 64;
  const std::set<int> changed = {5, 40, 41};
  auto name = [](const char* head, int i) { return head + std::to_string(i) + ".TIC"; };
  std::vector<std::pair<int, bool>> told;
  const std::thread::id here = std::this_thread::get_id();
  Files expected;
  for (int i = 0; i < kTickets; ++i) {
    write_file(name("PS", i), "ticket");
    auto done = [&, i](bool done) {
      EXPECT_EQ(std::this_thread::get_id(), here);
      told.emplace_back(i, done);
    };
    ASSERT_EQ(convert(name("PS", i), name("PC", i), "COPY", InputFate::kDelete, done), 0);
    if (changed.contains(i)) {
      write_file(name("PS", i), "rewritten");
      expected[name("PS", i)] = "rewritten";
    } else {
      expected[name("PC", i)] = "COPY";
    }
  }
  CommitFailure failure = group.commit();
  EXPECT_EQ(failure.error, kFileChanged);
  EXPECT_EQ(failure.dos, "PS5.TIC");
  EXPECT_EQ(on_disk(), expected);
  ASSERT_EQ(told.size(), static_cast<std::size_t>(kTickets));
  for (int i = 0; i < kTickets; ++i) EXPECT_EQ(told[i], std::pair(i, !changed.contains(i))) << i;
}

// An edit in place that keeps the size and puts the modification time back is still an edit:
// the change time moved.
TEST_F(CopyGroupTest, AnEditThatPutsTheTimeBackIsSeen) {
  write_file("PS1.TIC", "ticket");
  ASSERT_EQ(convert("PS1.TIC", "PC1.TIC", "ONE", InputFate::kDelete), 0);
  struct stat before;
  ASSERT_EQ(::stat("PS1.TIC", &before), 0);
  write_file("PS1.TIC", "tickeT");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, "PS1.TIC", times, 0), 0);
  EXPECT_EQ(group.commit().error, kFileChanged);
  EXPECT_EQ(on_disk(), (Files{{"PS1.TIC", "tickeT"}}));
}

TEST_F(CopyGroupTest, ConcernsTheNamesOfItsStepsOnly) {
  for (const char* input : {"PS1.TIC", "PS2.TIC", "PS3.TIC"}) write_file(input, "ticket");
  ASSERT_EQ(convert("PS1.TIC", "PC1.TIC", "ONE", InputFate::kDelete), 0);
  ASSERT_EQ(convert("PS2.TIC", "PC2.TIC", "TWO", InputFate::kKeep), 0);
  // The view's root directory, as an aim names it.
  GroupedCopy probe;
  probe.draft = std::move(dos.open_draft("C:\\PC9.TIC").draft);
  ASSERT_EQ(dos.aim_copy(probe, "C:\\PC9.TIC", Replace::kAlways), 0);
  const IndexedDirectory* root = probe.directory;
  for (const auto& [dos_name, concerned] : std::map<std::string, bool>{{"PC1.TIC", true},
                                                                       {"PS1.TIC", true},
                                                                       {"PC2.TIC", true},
                                                                       {"PS2.TIC", false},
                                                                       {"PS3.TIC", false},
                                                                       {"", true}}) {
    EXPECT_EQ(group.concerns(root, dos_name), concerned) << dos_name;
  }
  EXPECT_FALSE(group.concerns(nullptr, "PC1.TIC"));
  EXPECT_EQ(group.commit().error, 0);
  EXPECT_FALSE(group.concerns(root, "PC1.TIC"));
}

}  // namespace
}  // namespace veldrano::platform
