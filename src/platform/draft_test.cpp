#include "platform/draft.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

std::set<std::string> names() {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(".")) found.insert(entry.path().filename());
  return found;
}

class DraftTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  UniqueFd directory{::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
};

TEST_F(DraftTest, IsRemovedUnlessPublished) {
  int error = -1;
  {
    Draft draft = Draft::create(directory.get(), error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(is_draft_name(draft.name())) << draft.name();
    EXPECT_EQ(names(), std::set<std::string>{draft.name()});
    Draft moved = std::move(draft);
    EXPECT_EQ(names().size(), 1u);
  }
  EXPECT_TRUE(names().empty());
  {
    Draft draft = Draft::create(directory.get(), error);
    ASSERT_EQ(::renameat(directory.get(), draft.name().c_str(), directory.get(), "FINAL.TIC"), 0);
    draft.published();
  }
  EXPECT_EQ(names(), std::set<std::string>{"FINAL.TIC"});
}

// Onto a file of that name, on a file system that swaps (ext4, tmpfs) or not: the name holds the
// draft's bytes, a hard link of the old file keeps the old ones, and no hidden name is left.
TEST_F(DraftTest, ReplaceLeavesTheDraftUnderTheNameAndNothingElse) {
  write_file("FINAL.TIC", "old");
  ASSERT_EQ(::link("FINAL.TIC", "LINK.TIC"), 0);
  int error = -1;
  {
    Draft draft = Draft::create(directory.get(), error);
    ASSERT_EQ(::write(draft.fd(), "new", 3), 3);
    EXPECT_EQ(draft.replace(directory.get(), "FINAL.TIC"), 0);
    EXPECT_EQ(names(), (std::set<std::string>{"FINAL.TIC", "LINK.TIC"}));
  }
  EXPECT_EQ(names(), (std::set<std::string>{"FINAL.TIC", "LINK.TIC"}));
  EXPECT_EQ(testing::read_file("FINAL.TIC"), "new");
  EXPECT_EQ(testing::read_file("LINK.TIC"), "old");
  // A name that went meanwhile is taken all the same.
  {
    Draft draft = Draft::create(directory.get(), error);
    EXPECT_EQ(draft.replace(directory.get(), "GONE.TIC"), 0);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"FINAL.TIC", "GONE.TIC", "LINK.TIC"}));
}

// A checked swap: what comes out is checked under a hidden name of its own, never a draft's, and
// removed when let go; refused, it is swapped back and the draft is a draft again.
TEST_F(DraftTest, SwapInChecksWhatCameOutBeforeItGoes) {
  int error = -1;
  for (const int refusal : {0, EEXIST}) {
    write_file("FINAL.TIC", "old");
    {
      Draft draft = Draft::create(directory.get(), error);
      ASSERT_EQ(::write(draft.fd(), "new", 3), 3);
      std::string checked;
      auto check = [&](const std::string& outgoing, const std::string& incoming, bool moved) {
        checked = testing::read_file(outgoing);
        EXPECT_EQ(testing::read_file(incoming), "new");
        EXPECT_EQ(moved_aside_from(moved ? outgoing : incoming), "FINAL.TIC");
        return refusal;
      };
      Swap swap = draft.swap_in(directory.get(), "FINAL.TIC", check);
      EXPECT_EQ(swap.error, refusal);
      EXPECT_EQ(swap.stuck, "");
      EXPECT_EQ(checked, "old");
      EXPECT_EQ(testing::read_file("FINAL.TIC"), refusal ? "old" : "new");
      EXPECT_EQ(names().size(), refusal ? 2u : 1u) << "the draft, still one";
    }
    EXPECT_EQ(names(), std::set<std::string>{"FINAL.TIC"});
  }
  // A name that went meanwhile is not taken: the draft stays one.
  Draft draft = Draft::create(directory.get(), error);
  auto there = [](const std::string& outgoing, const std::string&, bool) {
    return fs::exists(outgoing) ? 0 : ENOENT;
  };
  EXPECT_EQ(draft.swap_in(directory.get(), "GONE.TIC", there).error, ENOENT);
  EXPECT_FALSE(fs::exists("GONE.TIC"));
}

TEST_F(DraftTest, TwoDraftsNeverShareAName) {
  int error = 0;
  Draft first = Draft::create(directory.get(), error);
  Draft second = Draft::create(directory.get(), error);
  EXPECT_NE(first.name(), second.name());
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(DraftTest, CreationInAnUnwritableDirectoryGivesTheErrno) {
  fs::create_directory("ro");
  ::chmod("ro", 0555);
  UniqueFd read_only(::open("ro", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int error = 0;
  Draft draft = Draft::create(read_only.get(), error);
  if (::geteuid() != 0) {
    EXPECT_FALSE(draft);
    EXPECT_EQ(error, EACCES);
  }
  ::chmod("ro", 0755);
}

// Only names of the draft form are a killed run's drafts; a name moved aside tells where from.
TEST(DraftNames, OnlyTheDraftFormIsADraftsName) {
  for (const char* name : {".veldrano-12-3.tmp", ".veldrano-4000000-0.tmp"})
    EXPECT_TRUE(is_draft_name(name)) << name;
  for (const char* name :
       {".veldrano-12-x.tmp", ".veldrano--3.tmp", ".veldrano-12-3.tmp.keep", "veldrano-12-3.tmp",
        ".mailer", "PS1.TIC", ".veldrano-1-2.TMP", ".veldrano-12-4.aside-PS1.TIC"}) {
    EXPECT_FALSE(is_draft_name(name)) << name;
  }
  EXPECT_EQ(moved_aside_from(".veldrano-12-4.aside-PS1.TIC"), "PS1.TIC");
  EXPECT_EQ(moved_aside_from(aside_name("PS2.TIC")), "PS2.TIC");
  for (const char* name : {".veldrano-12-4.tmp", "x.aside-PS1.TIC", ".veldrano-x-4.aside-PS1.TIC",
                           ".veldrano-12.aside-PS1.TIC", ".veldrano-12-4.aside-"}) {
    EXPECT_EQ(moved_aside_from(name), "") << name;
  }
}

}  // namespace
}  // namespace veldrano::platform
