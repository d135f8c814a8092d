#include "services/group_commit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "services/channels.hpp"
#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::read_file;
using testing::write_file;

// Tickets converted as a run converts them: read on channel 3, the copy written on it and
// closed into the group with its input to be deleted.
class GroupCommitTest : public ::testing::Test {
 protected:
  explicit GroupCommitTest(GroupLimits limits = {}) : commits_(dos_, limits) {}

  void convert(const std::string& input, const std::string& output) {
    write_file(input, "ticket " + input);
    channels_.open(input, 3, kModeRead, Buffering::kWhole, kTestSite);
    const platform::FileState read = channels_.read_state(3, kTestSite);
    channels_.close(3, kTestSite);
    channels_.open(output, 3, kModeWrite, Buffering::kWhole, kTestSite);
    channels_.write_line(3, "copy of " + input, kTestSite);
    ASSERT_EQ(channels_.close_copy(3, input, platform::InputFate::kDelete, read, {}, kTestSite,
                                   {kTestSite, kTestSite}),
              ReadName::kDone);
  }
  // The names on disk, drafts left out.
  static std::vector<std::string> names() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("."))
      if (!entry.path().filename().string().starts_with("."))
        found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  }

  testing::TempDir dir_;
  platform::DosView dos_;
  GroupCommit commits_;
  Channels channels_{dos_, commits_};
};

TEST_F(GroupCommitTest, StepsWaitUntilACommitPointOrALookupOfTheirNames) {
  convert("PS1.TIC", "PC1.TIC");
  convert("PS2.TIC", "PC2.TIC");
  EXPECT_EQ(commits_.waiting(), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"PS1.TIC", "PS2.TIC"}));
  // A name no step concerns leaves the group waiting.
  write_file("OTHER.TXT", "other");
  channels_.open("OTHER.TXT", 1, kModeRead, kTestSite);
  channels_.close(1, kTestSite);
  EXPECT_EQ(commits_.waiting(), 2u);
  // The deleted input is gone to a lookup: the group is committed first.
  EXPECT_EQ(failure_of([&] { channels_.open("PS2.TIC", 1, kModeRead, kTestSite); }),
            err::kFileNotFound);
  EXPECT_EQ(commits_.waiting(), 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"OTHER.TXT", "PC1.TIC", "PC2.TIC"}));
  EXPECT_EQ(read_file("PC1.TIC"), "copy of PS1.TIC\r\n");

  convert("PS3.TIC", "PC3.TIC");
  EXPECT_EQ(commits_.waiting(), 1u);
  commits_.commit_waiting(kTestSite);
  EXPECT_EQ(commits_.waiting(), 0u);
  EXPECT_FALSE(fs::exists("PS3.TIC"));
}

class FullGroupTest : public GroupCommitTest {
 protected:
  FullGroupTest() : GroupCommitTest({2, std::chrono::hours(1)}) {}
};

// A copy that would join a full group finds it committed first.
TEST_F(FullGroupTest, IsCommittedBeforeACopyJoins) {
  convert("PS1.TIC", "PC1.TIC");
  convert("PS2.TIC", "PC2.TIC");
  convert("PS3.TIC", "PC3.TIC");
  EXPECT_EQ(commits_.waiting(), 1u);
  EXPECT_EQ(names(), (std::vector<std::string>{"PC1.TIC", "PC2.TIC", "PS3.TIC"}));
}

class OldGroupTest : public GroupCommitTest {
 protected:
  OldGroupTest() : GroupCommitTest({256, std::chrono::milliseconds(50)}) {}
};

// The age counts from the group's first copy, not from the commit before it: a group that
// began long enough ago is committed, one just begun is not.
TEST_F(OldGroupTest, AgeCountsFromTheFirstCopy) {
  convert("PS1.TIC", "PC1.TIC");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  convert("PS2.TIC", "PC2.TIC");
  EXPECT_EQ(commits_.waiting(), 1u) << "the old group went before the copy joined";
  convert("PS3.TIC", "PC3.TIC");
  EXPECT_EQ(commits_.waiting(), 2u) << "a group just begun keeps growing";
}

}  // namespace
}  // namespace veldrano
