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

namespace veldrano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class FakeOpenFiles final : public OpenFiles {
 public:
  bool is_open_on(std::string_view full_path) const override {
    return open.contains(std::string(full_path));
  }
  std::set<std::string> open;
};

using testing::failure_of;

TEST(FullName, CompletesNamesOnDriveCAtTheRoot) {
  EXPECT_EQ(full_name("ticinfo.dat").path, "C:\\TICINFO.DAT");
  EXPECT_TRUE(full_name("ps*.tic").wildcard);
  EXPECT_EQ(failure_of([] { full_name("..\\x.tic"); }), 64);
  EXPECT_EQ(failure_of([] { full_name("D:x.tic"); }), 68);

  const int line = __LINE__ + 2;
  try {
    full_name("a.b.c");
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.site.line(), static_cast<unsigned>(line));
  }
}

class PathNamesTest : public ::testing::Test {
 protected:
  int remove(std::string_view name) {
    return failure_of([&] { delete_files(open_files, dos, name); });
  }
  int rename(std::string_view existing, std::string_view new_name) {
    return failure_of([&] { rename_file(open_files, dos, existing, new_name); });
  }

  testing::TempDir temp;
  platform::DosView dos;
  FakeOpenFiles open_files;
};

TEST_F(PathNamesTest, DeleteRemovesEveryMatchingOrdinaryFile) {
  write_file("ps1.tic", "");
  write_file("PS2.TIC", "");
  write_file(".ps3.tic", "");
  write_file("pc1.tic", "");
  fs::create_directory("PS4.TIC");
  EXPECT_EQ(remove("PS*.TIC"), 0);
  EXPECT_FALSE(fs::exists("ps1.tic"));
  EXPECT_FALSE(fs::exists("PS2.TIC"));
  EXPECT_TRUE(fs::exists(".ps3.tic"));
  EXPECT_TRUE(fs::exists("pc1.tic"));
  EXPECT_TRUE(fs::is_directory("PS4.TIC"));

  EXPECT_EQ(remove("pc1.tic"), 0);
  EXPECT_FALSE(fs::exists("pc1.tic"));
}

TEST_F(PathNamesTest, DeleteFailsWhenNothingMatches) {
  fs::create_directory("SUB");
  EXPECT_EQ(remove("PS*.TIC"), 53);
  EXPECT_EQ(remove("missing.tic"), 53);
  EXPECT_EQ(remove("SUB"), 53);
  EXPECT_EQ(remove("NODIR\\*.*"), 53);
  EXPECT_EQ(remove("a.b.c"), 64);
}

TEST_F(PathNamesTest, DeleteStopsAtAReadOnlyFileAndKeepsWhatItDeleted) {
  write_file("ps1.tic", "");
  write_file("ps2.tic", "read-only");
  write_file("ps3.tic", "");
  ASSERT_EQ(::chmod("ps2.tic", 0444), 0);
  EXPECT_EQ(remove("PS*.TIC"), 75);
  EXPECT_FALSE(fs::exists("ps1.tic"));
  EXPECT_EQ(read_file("ps2.tic"), "read-only");
  EXPECT_TRUE(fs::exists("ps3.tic"));
}

TEST_F(PathNamesTest, DeleteRefusesAnOpenFile) {
  write_file("ps1.tic", "");
  write_file("ps2.tic", "");
  write_file("ps3.tic", "");
  open_files.open.insert("C:\\PS2.TIC");
  EXPECT_EQ(remove("ps2.tic"), 55);
  EXPECT_TRUE(fs::exists("ps2.tic"));
  EXPECT_EQ(remove("PS?.TIC"), 55);
  EXPECT_FALSE(fs::exists("ps1.tic"));
  EXPECT_TRUE(fs::exists("ps2.tic"));
  EXPECT_TRUE(fs::exists("ps3.tic"));
}

TEST_F(PathNamesTest, RenameGivesTheFileItsNewName) {
  write_file("pc1.tic", "ticket");
  EXPECT_EQ(rename("pc1.tic", "ps1.tic"), 0);
  EXPECT_EQ(read_file("PS1.TIC"), "ticket");
  EXPECT_FALSE(fs::exists("pc1.tic"));
}

TEST_F(PathNamesTest, RenameRefusalsChangeNothing) {
  write_file("a.tic", "a");
  write_file("b.tic", "b");
  struct Case {
    const char* existing;
    const char* new_name;
    int failure;
  };
  const Case cases[] = {
      {"a.tic", "b.tic", 58},
      {"missing.tic", "c.tic", 53},
      {"a.tic", "NODIR\\c.tic", 76},
      {"NODIR\\a.tic", "c.tic", 76},
      {"a.tic", "c*.tic", 64},
      {"a?.tic", "c.tic", 64},
      {"a.tic", "D:c.tic", 68},
      {"a.tic", "open.tic", 55},
      {"open.tic", "c.tic", 55},
      // The new name is looked at first.
      {"a*.tic", "open.tic", 55},
      {"open.tic", "c*.tic", 64},
  };
  open_files.open.insert("C:\\OPEN.TIC");
  for (const Case& c : cases) {
    EXPECT_EQ(rename(c.existing, c.new_name), c.failure) << c.existing << " " << c.new_name;
  }
  EXPECT_EQ(read_file("a.tic"), "a");
  EXPECT_EQ(read_file("b.tic"), "b");
  EXPECT_EQ(dos.find("C:\\*.*").names, (platform::DosNames{"A.TIC", "B.TIC"}));
}

// The file read, as the read open saw it.
platform::FileState read_state(platform::DosView& dos, std::string_view full_path) {
  platform::Opened opened = dos.open_read(full_path);
  EXPECT_EQ(opened.error, 0) << full_path;
  return opened.state;
}

// The input of a copy is set to be deleted, or replaced by the copy in one step, only while its
// name still stands for it as it was read; a read-only one refuses as its delete (75), a missing
// one 53. Whatever is refused, the copy keeps its own name.
TEST_F(PathNamesTest, AFileThatWasReadGoesOnlyAsItWasRead) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    ReadName outcome;
    int failure;
  };
  const std::vector<Case> cases = {
      {"untouched", [] {}, ReadName::kDone, 0},
      {"another file renamed into place",
       [] {
         write_file("new", "other");
         fs::rename("new", "PS1.TIC");
       },
       ReadName::kOther, 0},
      {"rewritten", [] { write_file("PS1.TIC", "longer ticket"); }, ReadName::kChanged, 0},
      {"made read-only", [] { ::chmod("PS1.TIC", 0444); }, ReadName::kDone, 75},
      {"removed", [] { fs::remove("PS1.TIC"); }, ReadName::kDone, 53},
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
      int failure =
          failure_of([&] { outcome = aim_input(open_files, dos, copy, "PS1.TIC", fate, read); });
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
