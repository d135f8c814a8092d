#include "platform/dos_view.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/copy_group.hpp"
#include "platform/dos_name.hpp"
#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using Names = DosNames;

// Deletes a visible file through the view as a run retires a ticket: its copy goes into the
// directory KEPT, made before the view. 0 or the errno of the refusal.
int delete_as_input(DosView& view, const std::string& full_path) {
  DosView::Stated read = view.state(full_path);
  if (read.error != 0) return read.error;
  static int copies = 0;
  const std::string copy_path = "C:\\KEPT\\COPY" + std::to_string(++copies) + ".NEW";
  GroupedCopy copy;
  copy.draft = std::move(view.open_draft(copy_path).draft);
  if (int error = view.aim_copy(copy, copy_path, Replace::kSameBytesOnly)) return error;
  if (int error = view.aim_input(copy, full_path, InputFate::kDelete, read.state)) return error;
  CopyGroup group;
  group.add(std::move(copy));
  return group.commit().error;
}

// The directory for the copies of deleted files, made before a view reads the working directory.
struct KeptDirectory {
  KeptDirectory() { std::filesystem::create_directory("KEPT"); }
};

class DosViewTest : public ::testing::Test {
 protected:
  int remove(const std::string& full_path) { return delete_as_input(dos, full_path); }

  // What open_read gives: the file's bytes, or "errno N".
  std::string read(std::string_view full_path) {
    Opened opened = dos.open_read(full_path);
    if (!opened.fd) return "errno " + std::to_string(opened.error);
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = ::read(opened.fd.get(), buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, n);
    }
    return bytes;
  }

  // Writes bytes through a draft published by the rule; returns 0 or the errno.
  int write(std::string_view full_path, std::string_view bytes, Replace rule = Replace::kAlways) {
    OpenedDraft opened = dos.open_draft(full_path);
    if (!opened.draft) return opened.error;
    EXPECT_EQ(::write(opened.draft.fd(), bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    return dos.publish(opened.draft, full_path, rule);
  }

  Names all_files() {
    Found found = dos.find("C:\\*.*");
    EXPECT_EQ(found.error, 0);
    return found.names;
  }

  testing::TempDir temp;  // entered before the view opens the working directory
  KeptDirectory kept;
  DosView dos;
};

TEST_F(DosViewTest, FindsLowerCaseFilesByTheirDosNames) {
  write_file("ps01.tic", "one");
  write_file("PsNews02.Tic", "two");
  write_file("readme", "three");
  EXPECT_EQ(read("C:\\PS01.TIC"), "one");
  EXPECT_EQ(read("C:/PSNEWS02.TIC"), "two");
  EXPECT_EQ(read("C:\\PS03.TIC"), "errno " + std::to_string(ENOENT));
  EXPECT_EQ(dos.find("C:\\PS*.TIC").names, (Names{"PS01.TIC", "PSNEWS02.TIC"}));
  EXPECT_EQ(dos.find("C:\\PC*.TIC").names, Names{});
  EXPECT_EQ(dos.find("C:\\PSNEWS02.TIC").names, Names{"PSNEWS02.TIC"});
  EXPECT_EQ(all_files(), (Names{"PS01.TIC", "PSNEWS02.TIC", "README"}));
}

TEST_F(DosViewTest, EntriesFoldingToOneNameResolveToOne) {
  write_file("ps1.tic", "lower");
  write_file("PS1.TIC", "exact");
  write_file("ps2.tic", "lower");
  write_file("pS2.tic", "first in byte order");
  write_file("ps3.ticket", "longer extension");
  write_file("ps3.tic", "short");
  // A directory and a file under one DOS name: the same rule says which one the name is.
  fs::create_directory("PS4.tic");
  write_file("ps4.tic", "behind the directory");
  fs::create_directory("ps5.tic");
  write_file("PS5.TIC", "exact");
  EXPECT_EQ(read("C:\\PS1.TIC"), "exact");
  EXPECT_EQ(read("C:\\PS2.TIC"), "first in byte order");
  EXPECT_EQ(read("C:\\PS3.TIC"), "short");
  EXPECT_EQ(read("C:\\PS4.TIC"), "errno " + std::to_string(EACCES));
  EXPECT_EQ(read("C:\\PS5.TIC"), "exact");
  EXPECT_EQ(all_files(), (Names{"PS1.TIC", "PS2.TIC", "PS3.TIC", "PS5.TIC"}));
  // The winner gone, the others stay hidden for the run, also from the listing; a file the
  // program makes under the DOS name takes it.
  EXPECT_EQ(remove("C:\\PS2.TIC"), 0);
  EXPECT_TRUE(fs::exists("ps2.tic"));
  EXPECT_EQ(read("C:\\PS2.TIC"), "errno " + std::to_string(ENOENT));
  EXPECT_EQ(all_files(), (Names{"PS1.TIC", "PS3.TIC", "PS5.TIC"}));
  EXPECT_EQ(write("C:\\PS2.TIC", "made"), 0);
  EXPECT_EQ(read("C:\\PS2.TIC"), "made");
  EXPECT_EQ(read_file("ps2.tic"), "lower");
}

TEST_F(DosViewTest, NamesThatAreNoDosNamesAreInvisible) {
  write_file("x.tic", "victim");
  const char* hostile[] = {"PS\\..\\X.TIC", "PS*.TIC",  "PS?.TIC", "ps:x.tic",
                           "a.b.c",         ".ps1.tic", "PS|1.TIC"};
  for (const char* name : hostile) write_file(name, "hostile");
  fs::create_directory("PSDIR.TIC");
  EXPECT_EQ(all_files(), Names{"X.TIC"});
  EXPECT_EQ(dos.find("C:\\PS*.*").names, Names{});
  EXPECT_EQ(read("C:\\PS*.TIC"), "errno " + std::to_string(ENOENT));
  EXPECT_EQ(read("C:\\PSDIR.TIC"), "errno " + std::to_string(EACCES));
  EXPECT_NE(write("C:\\PS*.TIC", "overwritten"), 0);
  for (const char* name : hostile) EXPECT_EQ(read_file(name), "hostile") << name;
  EXPECT_EQ(read_file("x.tic"), "victim");
  EXPECT_TRUE(fs::is_directory("PSDIR.TIC"));
}

TEST_F(DosViewTest, NeverReadsOrWritesThroughASymlink) {
  write_file("target", "secret");
  fs::create_symlink("target", "PS1.TIC");
  fs::create_symlink("target", "ps2.tic");
  EXPECT_EQ(read("C:\\PS1.TIC"), "errno " + std::to_string(ENOENT));
  EXPECT_EQ(write("C:\\PS1.TIC", "through the link"), EACCES);
  // A link that only folds to the name leaves the name free: a new file is made beside it.
  EXPECT_EQ(write("C:\\PS2.TIC", "new"), 0);
  EXPECT_EQ(read_file("PS2.TIC"), "new");
  EXPECT_EQ(read_file("target"), "secret");
  EXPECT_TRUE(fs::is_symlink("PS1.TIC"));
  EXPECT_EQ(all_files(), (Names{"PS2.TIC", "TARGET"}));
}

TEST_F(DosViewTest, AFileWithoutOwnerWriteIsReadOnlyEvenForRoot) {
  write_file("ro.tic", "kept");
  ASSERT_EQ(::chmod("ro.tic", 0444), 0);
  EXPECT_EQ(read("C:\\RO.TIC"), "kept");
  EXPECT_EQ(write("C:\\RO.TIC", "changed"), EACCES);
  EXPECT_EQ(read_file("ro.tic"), "kept");
}

// Removing a file read, or moving it away, is refused once its name stands for another file or
// for that file changed, also by an edit in place that keeps its size and puts its modification
// time back; the file then stays as it is.
TEST_F(DosViewTest, AFileReadIsRemovedOrMovedOnlyAsItWasRead) {
  UniqueFd kept_directory(::open("KEPT", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::map<std::string, std::function<int(const FileState&)>> steps = {
      {"remove", [&](const FileState& read) { return dos.remove_as_read("C:\\PS1.TIC", read); }},
      {"move into",
       [&](const FileState& read) {
         return dos.move_into("C:\\PS1.TIC", kept_directory.get(), read).error;
       }},
  };
  auto edit_putting_the_time_back = [] {
    struct stat before;
    ASSERT_EQ(::stat("PS1.TIC", &before), 0);
    write_file("PS1.TIC", "tickeT");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, "PS1.TIC", times, 0), 0);
  };
  auto another_file = [] {
    write_file("new", "ticket");
    fs::rename("new", "PS1.TIC");
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    int refusal;
    const char* stays;  // the bytes under the name after a refusal
  };
  const Change changes[] = {
      {"none", [] {}, 0, ""},
      {"an edit putting the time back", edit_putting_the_time_back, kFileChanged, "tickeT"},
      {"another file", another_file, kOtherFile, "ticket"}};
  for (const auto& [step_name, step] : steps) {
    for (const Change& change : changes) {
      SCOPED_TRACE(step_name + ", " + change.what);
      write_file("PS1.TIC", "ticket");
      DosView::Stated read = dos.state("C:\\PS1.TIC");
      ASSERT_EQ(read.error, 0);
      change.make();
      EXPECT_EQ(step(read.state), change.refusal);
      if (change.refusal == 0) {
        EXPECT_FALSE(fs::exists("PS1.TIC"));
      } else {
        EXPECT_EQ(all_files(), Names{"PS1.TIC"});
        EXPECT_EQ(read_file("PS1.TIC"), change.stays);
      }
      EXPECT_EQ(fs::exists("KEPT/PS1.TIC"), change.refusal == 0 && step_name == "move into");
      fs::remove("PS1.TIC");
      fs::remove("KEPT/PS1.TIC");
      dos.forget();
    }
  }
}

// A draft is published under the upper-case DOS name, or onto the real name of the file the DOS
// name stands for; by the same-bytes rule only a file of the same bytes is replaced.
TEST_F(DosViewTest, PublishesUnderTheDosNameOrOntoTheFileItStandsFor) {
  write_file("pc2.tic", "old content");
  write_file("pc3.tic", "same");
  EXPECT_EQ(write("C:\\PC1.TIC", "new"), 0);
  EXPECT_EQ(read_file("PC1.TIC"), "new");
  EXPECT_EQ(write("C:\\PC2.TIC", "NEW", Replace::kSameBytesOnly), EEXIST);
  EXPECT_EQ(read_file("pc2.tic"), "old content");
  EXPECT_EQ(write("C:\\PC2.TIC", "NEW"), 0);
  EXPECT_EQ(read_file("pc2.tic"), "NEW");
  EXPECT_EQ(write("C:\\PC3.TIC", "same", Replace::kSameBytesOnly), 0);
  EXPECT_EQ(read_file("pc3.tic"), "same");
  EXPECT_FALSE(fs::exists("PC2.TIC"));
  EXPECT_EQ(all_files(), (Names{"PC1.TIC", "PC2.TIC", "PC3.TIC"})) << "a draft left behind";
  struct stat status;
  ASSERT_EQ(::stat("PC1.TIC", &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST_F(DosViewTest, KeepsItsCacheRightThroughItsOwnChanges) {
  write_file("Ps1.tic", "1");
  write_file("ps2.tic", "2");
  EXPECT_EQ(dos.find("C:\\PS*.TIC").names, (Names{"PS1.TIC", "PS2.TIC"}));
  EXPECT_EQ(remove("C:\\PS1.TIC"), 0);
  EXPECT_EQ(read("C:\\PS1.TIC"), "errno " + std::to_string(ENOENT));
  EXPECT_EQ(remove("C:\\PS1.TIC"), ENOENT);
  EXPECT_EQ(write("C:\\PS3.TIC", "3"), 0);
  EXPECT_EQ(all_files(), (Names{"PS2.TIC", "PS3.TIC"}));

  // A listing shows the directory as it stands, and every name it shows can be opened: its read
  // refills the index. A name in lower case is looked up as it is; one made by someone else in
  // mixed case after the listing is found after forget.
  write_file("ps4.tic", "4");
  write_file("Ps5.Tic", "5");
  EXPECT_EQ(dos.find("C:\\PS*.TIC").names, (Names{"PS2.TIC", "PS3.TIC", "PS4.TIC", "PS5.TIC"}));
  EXPECT_EQ(read("C:\\PS4.TIC"), "4");
  EXPECT_EQ(read("C:\\PS5.TIC"), "5");
  write_file("pS6.tic", "6");
  EXPECT_EQ(read("C:\\PS6.TIC"), "errno " + std::to_string(ENOENT));
  dos.forget();
  EXPECT_EQ(read("C:\\PS6.TIC"), "6");
}

TEST_F(DosViewTest, DirectoriesInThePathAreRealVisibleDirectories) {
  fs::create_directories("Sub/inner");
  write_file("Sub/inner/x.tic", "deep");
  fs::create_directory_symlink("Sub", "LINK");
  EXPECT_EQ(read("C:\\SUB\\INNER\\X.TIC"), "deep");
  EXPECT_EQ(read("C:\\sub\\INNER\\X.TIC"), "errno " + std::to_string(ENOTDIR));
  EXPECT_EQ(read("C:\\LINK\\INNER\\X.TIC"), "errno " + std::to_string(ENOTDIR));
  EXPECT_EQ(read("C:\\NODIR\\X.TIC"), "errno " + std::to_string(ENOTDIR));
  EXPECT_EQ(dos.find("C:\\NODIR\\*.*").error, ENOTDIR);
  EXPECT_EQ(dos.find("C:\\SUB\\INNER\\*.*").names, Names{"X.TIC"});
  EXPECT_EQ(remove("C:\\SUB\\INNER\\X.TIC"), 0);
  EXPECT_EQ(dos.find("C:\\SUB\\INNER\\*.*").names, Names{});
}

// Random directories of names that fold onto few DOS names (case variants, longer extensions,
// directories among them), then deletes and put-backs (a new file renamed onto the name in one
// step) in random order: every lookup and the listing must agree with the rule applied to the
// whole directory as it stands, a DOS name whose file was deleted hiding its other real names.
TEST_F(DosViewTest, AgreesWithTheFoldingRuleOnRandomDirectories) {
  std::mt19937 random(777);
  const char* const bases[] = {"ps1", "PS1", "Ps1", "pS1", "ps2", "PS2", "a", "A"};
  const char* const extensions[] = {".tic", ".TIC", ".Tic", ".ticket", ""};
  for (int round = 0; round < 200; ++round) {
    testing::TempDir dir;                 // entered for the round, left at its end
    std::map<std::string, bool> entries;  // real name -> is a directory
    for (int i = 0, count = 1 + static_cast<int>(random() % 8); i < count; ++i) {
      std::string real = std::string(bases[random() % 8]) + extensions[random() % 5];
      if (entries.count(real)) continue;
      bool folder = random() % 5 == 0;
      entries[real] = folder;
      if (folder) {
        fs::create_directory(real);
      } else {
        write_file(real, real);
      }
    }
    std::map<std::string, std::string> bytes;  // real name -> content, for the files
    for (const auto& [real, folder] : entries)
      if (!folder) bytes[real] = real;
    std::set<std::string> hidden;  // DOS names whose file was deleted beside other real names
    // What the rule says a DOS name stands for: "" for nothing.
    auto winner = [&](const std::string& dos) {
      if (hidden.count(dos)) return std::string();
      std::string best;
      for (const auto& [real, folder] : entries) {
        if (dos_name_of(real) != dos) continue;
        if (real == dos) return real;
        if (best.empty()) best = real;
      }
      return best;
    };
    KeptDirectory kept;
    DosView view;
    for (int step = 0; step < 4; ++step) {
      Names listed;
      std::set<std::string> names;
      for (const auto& [real, folder] : entries) names.insert(dos_name_of(real));
      for (const std::string& dos : names) {
        std::string real = winner(dos);
        if (!real.empty() && !entries[real]) listed.push_back(dos);
        Opened opened = view.open_read("C:\\" + dos);
        std::string got = opened.fd ? "open" : "errno " + std::to_string(opened.error);
        std::string want = real.empty()       ? "errno " + std::to_string(ENOENT)
                           : entries.at(real) ? "errno " + std::to_string(EACCES)
                                              : "open";
        ASSERT_EQ(got, want) << dos << " round " << round << " step " << step;
        if (opened.fd) {
          char buffer[32];
          ssize_t n = ::read(opened.fd.get(), buffer, sizeof buffer);
          ASSERT_EQ(std::string(buffer, n > 0 ? n : 0), bytes[real]) << dos << " round " << round;
        }
      }
      std::string reals;
      for (const auto& [real, folder] : entries) reals += real + (folder ? "/ " : " ");
      ASSERT_EQ(view.find("C:\\*.*").names, listed)
          << "round " << round << " step " << step << ": " << reals;
      if (listed.empty()) break;
      std::string dos = listed[random() % listed.size()];
      std::string real = winner(dos);
      DosView::Stated read = view.state("C:\\" + dos);
      ASSERT_EQ(read.error, 0) << dos << " round " << round;
      if (random() % 2 == 0) {
        const std::string copy = "C:\\COPY" + std::to_string(step) + ".NEW";
        GroupedCopy put_back;
        put_back.draft = std::move(view.open_draft(copy).draft);
        ASSERT_EQ(::write(put_back.draft.fd(), "copy", 4), 4);
        ASSERT_EQ(view.aim_copy(put_back, copy, Replace::kSameBytesOnly), 0);
        ASSERT_EQ(view.aim_input(put_back, "C:\\" + dos, InputFate::kPutBack, read.state), 0)
            << dos << " round " << round;
        CopyGroup group;
        group.add(std::move(put_back));
        ASSERT_EQ(group.commit().error, 0) << dos << " round " << round;
        ASSERT_EQ(read_file(real), "copy") << real << " round " << round;
        bytes[real] = "copy";
        continue;
      }
      ASSERT_EQ(delete_as_input(view, "C:\\" + dos), 0) << dos << " round " << round;
      ASSERT_FALSE(fs::exists(real)) << real << " round " << round;
      entries.erase(real);
      for (const auto& [other, folder] : entries)
        if (dos_name_of(other) == dos) hidden.insert(dos);
    }
  }
}

}  // namespace
}  // namespace veldrano::platform
