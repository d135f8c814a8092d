#include "services/path_names.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class FakeOpenFiles final : public OpenFiles {
 public:
  bool is_open_on(std::string_view full_path) const override {
    // An exact match on the full path. The set starts empty, so no name counts as open unless a
    // test adds it.
    return open.contains(std::string(full_path));
  }
  std::set<std::string> open;
};

using testing::failure_of;

TEST(FullName, CompletesNamesOnDriveCAtTheRoot) {
  EXPECT_EQ(full_name("ticinfo.dat", kTestSite).path, "C:\\TICINFO.DAT");
  EXPECT_TRUE(full_name("ps*.tic", kTestSite).wildcard);
  EXPECT_EQ(failure_of([] { full_name("..\\x.tic", kTestSite); }), 64);
  EXPECT_EQ(failure_of([] { full_name("D:x.tic", kTestSite); }), 68);

  try {
    full_name("a.b.c", Site{0xB2, 7});
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(format_location(failure.site).view(), "00B2:0007");
  }
}

class PathNamesTest : public ::testing::Test {
 protected:
  testing::TempDir temp;
  platform::DosView dos;
  FakeOpenFiles open_files;
};

// A failed open is recorded but does not stop the test; the state is returned all the same.
platform::FileState read_state(platform::DosView& dos, std::string_view full_path) {
  platform::Opened opened = dos.open_read(full_path);
  EXPECT_EQ(opened.error, 0) << full_path;
  return opened.state;
}

// The input of a copy is set to be deleted, or replaced by the copy in one step, only while its
// name still stands for it as it was read; a read-only one refuses as its delete (75), a missing
// one 53. Whatever is refused, the copy keeps its own name. The dry check foresees each outcome.
TEST_F(PathNamesTest, AFileThatWasReadGoesOnlyAsItWasRead) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    ReadName outcome;
    int failure;
    int foreseen;  // by the dry check, for both fates
  };
  const std::vector<Case> cases = {
      {"untouched", [] {}, ReadName::kDone, 0, 0},
      {"another file renamed into place",
       [] {
         write_file("new", "other");
         fs::rename("new", "PS1.TIC");
       },
       ReadName::kOther, 0, 70},
      {"rewritten", [] { write_file("PS1.TIC", "longer ticket"); }, ReadName::kChanged, 0, 70},
      {"made read-only", [] { ::chmod("PS1.TIC", 0444); }, ReadName::kDone, 75, 75},
      {"removed", [] { fs::remove("PS1.TIC"); }, ReadName::kDone, 53, 53},
  };
  for (bool replacing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (replacing ? ", replaced" : ", deleted"));
      fs::remove("PS1.TIC");
      fs::remove("PC1.TIC");
      write_file("PS1.TIC", "ticket");
      platform::FileState read = read_state(dos, "C:\\PS1.TIC");
      platform::GroupedCopy copy;
      copy.draft = std::move(dos.open_draft("C:\\PC1.TIC").draft);
      ASSERT_EQ(::write(copy.draft.fd(), "copy", 4), 4);
      ASSERT_EQ(dos.aim_copy(copy, "C:\\PC1.TIC", platform::Replace::kSameBytesOnly), 0);
      c.meanwhile();
      std::string before = fs::exists("PS1.TIC") ? read_file("PS1.TIC") : "";
      ReadName outcome = ReadName::kDone;
      const platform::InputFate fate =
          replacing ? platform::InputFate::kPutBack : platform::InputFate::kDelete;
      const int dry = dos.input_refusal("C:\\PS1.TIC", read);
      EXPECT_EQ(dry != 0 ? input_step_failure(fate, dry) : 0, c.foreseen);
      int failure = failure_of(
          [&] { outcome = aim_input(open_files, dos, copy, "PS1.TIC", fate, read, kTestSite); });
      EXPECT_EQ(failure, c.failure);
      EXPECT_EQ(outcome, c.outcome);
      platform::CopyGroup group;
      group.add(std::move(copy));
      ASSERT_EQ(group.commit().error, 0);
      if (c.outcome == ReadName::kDone && c.failure == 0) {
        EXPECT_EQ(fs::exists("PS1.TIC") ? read_file("PS1.TIC") : "", replacing ? "copy" : "");
        EXPECT_EQ(fs::exists("PC1.TIC"), !replacing);
      } else {
        EXPECT_EQ(fs::exists("PS1.TIC") ? read_file("PS1.TIC") : "", before);
        EXPECT_EQ(read_file("PC1.TIC"), "copy");
      }
      ::chmod("PS1.TIC", 0644);
      dos.forget();
    }
  }
}

}  // namespace
}  // namespace veldrano
