#include "platform/draft.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
    Draft draft = Draft::create(directory.get(), error, 0666, true);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(is_draft_name(draft.name())) << draft.name();
    EXPECT_EQ(names(), std::set<std::string>{draft.name()});
    Draft moved = std::move(draft);
    EXPECT_EQ(names().size(), 1u);
  }
  EXPECT_TRUE(names().empty());
  {
    Draft draft = Draft::create(directory.get(), error, 0666, true);
    ASSERT_EQ(::renameat(directory.get(), draft.name().c_str(), directory.get(), "FINAL.TIC"), 0);
    draft.published();
  }
  EXPECT_EQ(names(), std::set<std::string>{"FINAL.TIC"});
}

// Where the file system allows it a draft has no name: nothing of it shows in the directory, it
// is linked under its name when published, never onto a taken one, and it leaves nothing when it
// goes; a step that must find it by name gives it a temporary one.
TEST_F(DraftTest, WithoutANameLeavesNothingButItsPublishedFile) {
  int error = -1;
  Draft::create(directory.get(), error);  // the first on a file system finds out how to link one
  Draft draft = Draft::create(directory.get(), error);
  ASSERT_EQ(error, 0);
  if (!draft.name().empty()) GTEST_SKIP() << "drafts have names on this file system";
  EXPECT_TRUE(draft.unpublished());
  EXPECT_TRUE(names().empty());
  ASSERT_EQ(::write(draft.fd(), "new", 3), 3);
  write_file("TAKEN.TIC", "other");
  EXPECT_EQ(draft.publish_new(directory.get(), "TAKEN.TIC"), EEXIST);
  EXPECT_TRUE(draft.unpublished());
  EXPECT_EQ(draft.publish_new(directory.get(), "FINAL.TIC"), 0);
  EXPECT_FALSE(draft.unpublished());
  EXPECT_EQ(draft.close(), 0);
  EXPECT_EQ(testing::read_file("FINAL.TIC"), "new");
  EXPECT_EQ(testing::read_file("TAKEN.TIC"), "other");
  { Draft gone = Draft::create(directory.get(), error); }
  EXPECT_EQ(names(), (std::set<std::string>{"FINAL.TIC", "TAKEN.TIC"}));
  {
    Draft named = Draft::create(directory.get(), error);
    ASSERT_EQ(named.take_name(), 0);
    EXPECT_TRUE(is_draft_name(named.name())) << named.name();
    EXPECT_EQ(names().size(), 3u);
  }
  EXPECT_EQ(names(), (std::set<std::string>{"FINAL.TIC", "TAKEN.TIC"}));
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

// A checked swap: what comes out is checked under the swap's own hidden name, never a draft's,
// which tells the draft's inode and, for a file that goes as checked, that file; let go, it is
// removed; refused, it is swapped back and the draft is a draft again. A draft closed after a
// look swaps in as one still open does.
TEST_F(DraftTest, SwapInChecksWhatCameOutBeforeItGoes) {
  int error = -1;
  const FileIdentity checked{1, 2, 3};
  for (const std::optional<FileIdentity>& goes_as :
       {std::optional(checked), std::optional<FileIdentity>()}) {
    for (const std::pair<int, bool>& way : {std::pair{0, false}, {EEXIST, false}, {0, true}}) {
      const int refusal = way.first;
      const bool closed = way.second;
      write_file("FINAL.TIC", "old");
      {
        Draft draft = Draft::create(directory.get(), error);
        ASSERT_EQ(::write(draft.fd(), "new", 3), 3);
        struct stat own;
        if (closed) {
          ASSERT_EQ(draft.close_after_look(own), 0);
        } else {
          ASSERT_EQ(::fstat(draft.fd(), &own), 0);
        }
        std::string seen;
        auto check = [&](const std::string& outgoing, const std::string& incoming, bool moved) {
          seen = testing::read_file(outgoing);
          EXPECT_EQ(testing::read_file(incoming), "new");
          const HiddenName hidden = parse_hidden_name(moved ? outgoing : incoming);
          EXPECT_EQ(hidden.kind, goes_as ? HiddenName::Kind::kSwap : HiddenName::Kind::kSameSwap);
          EXPECT_EQ(hidden.from, "FINAL.TIC");
          EXPECT_EQ(hidden.draft, own.st_ino);
          EXPECT_EQ(hidden.checked, goes_as.value_or(FileIdentity{}));
          return refusal;
        };
        Swap swap = draft.swap_in(directory.get(), "FINAL.TIC", goes_as, check);
        EXPECT_EQ(swap.error, refusal);
        EXPECT_EQ(swap.stuck, "");
        EXPECT_EQ(seen, "old");
        EXPECT_EQ(testing::read_file("FINAL.TIC"), refusal ? "old" : "new");
        EXPECT_EQ(names().size(), refusal ? 2u : 1u) << "the draft, still one";
      }
      EXPECT_EQ(names(), std::set<std::string>{"FINAL.TIC"});
    }
  }
  // A name that went meanwhile is not taken: the draft stays one.
  Draft draft = Draft::create(directory.get(), error);
  auto there = [](const std::string& outgoing, const std::string&, bool) {
    return fs::exists(outgoing) ? 0 : ENOENT;
  };
  EXPECT_EQ(draft.swap_in(directory.get(), "GONE.TIC", checked, there).error, ENOENT);
  EXPECT_FALSE(fs::exists("GONE.TIC"));
}

// A file moved aside to be deleted keeps its name's tail and tells how it was checked.
TEST_F(DraftTest, MoveAsideToDeleteTellsTheFileChecked) {
  write_file("PSX.TIC", "x");
  int error = -1;
  const FileIdentity checked{42, 1, 1'700'000'000'123'456'789};
  const std::string aside = move_aside_to_delete(directory.get(), "PSX.TIC", checked, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(names(), std::set<std::string>{aside});
  const HiddenName hidden = parse_hidden_name(aside);
  EXPECT_EQ(hidden.kind, HiddenName::Kind::kGone);
  EXPECT_EQ(hidden.from, "PSX.TIC");
  EXPECT_EQ(hidden.checked, checked);
}

TEST_F(DraftTest, TwoDraftsNeverShareAName) {
  int error = 0;
  Draft first = Draft::create(directory.get(), error, 0666, true);
  Draft second = Draft::create(directory.get(), error, 0666, true);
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

// What each hidden form says of its file; anything else is no hidden name of the program's.
TEST(HiddenNames, EachFormTellsWhatItHolds) {
  using Kind = HiddenName::Kind;
  struct Case {
    const char* name;
    Kind kind;
    std::string_view from = {};
    ino_t draft = 0;
    FileIdentity checked = {};
  };
  const Case cases[] = {
      {".veldrano-12-3.tmp", Kind::kDraft},
      {".veldrano-4000000-0.tmp", Kind::kDraft},
      {".veldrano-12-4.aside-PS1.TIC", Kind::kAside, "PS1.TIC"},
      {".veldrano-12-4.aside-.veldrano-1-1.tmp", Kind::kAside, ".veldrano-1-1.tmp"},
      {".veldrano-12-5.gone-77-120-1700000000000000001-PS-1.TIC",
       Kind::kGone,
       "PS-1.TIC",
       0,
       {77, 120, 1700000000000000001}},
      {".veldrano-12-6.swap-9-77-0-18446744073709551615-PSX.TIC",
       Kind::kSwap,
       "PSX.TIC",
       9,
       {77, 0, 18446744073709551615u}},
      {".veldrano-12-7.same-9-PCX.TIC", Kind::kSameSwap, "PCX.TIC", 9},
      // Not of any form: the run leaves them as they are.
      {".veldrano-12-x.tmp", Kind::kNone},
      {".veldrano--3.tmp", Kind::kNone},
      {".veldrano-12-3.tmp.keep", Kind::kNone},
      {"veldrano-12-3.tmp", Kind::kNone},
      {".veldrano-1-2.TMP", Kind::kNone},
      {".mailer", Kind::kNone},
      {"PS1.TIC", Kind::kNone},
      {"x.aside-PS1.TIC", Kind::kNone},
      {".veldrano-x-4.aside-PS1.TIC", Kind::kNone},
      {".veldrano-12.aside-PS1.TIC", Kind::kNone},
      {".veldrano-12-4.aside-", Kind::kNone},
      {".veldrano-12-5.gone-77-120-PS1.TIC", Kind::kNone},                       // a number short
      {".veldrano-12-5.gone-77-12x-1-PS1.TIC", Kind::kNone},                     // not a number
      {".veldrano-12-5.gone-77-120-1-", Kind::kNone},                            // no name
      {".veldrano-12-6.swap-9-77-0-1", Kind::kNone},                             // no name
      {".veldrano-12-6.swap-9-77-0-18446744073709551616-PSX.TIC", Kind::kNone},  // too large
      {".veldrano-12-7.same--PCX.TIC", Kind::kNone},
      {".veldrano-12-7.same-+9-PCX.TIC", Kind::kNone},
  };
  for (const Case& c : cases) {
    const HiddenName hidden = parse_hidden_name(c.name);
    EXPECT_EQ(hidden.kind, c.kind) << c.name;
    EXPECT_EQ(hidden.from, c.from) << c.name;
    EXPECT_EQ(hidden.draft, c.draft) << c.name;
    EXPECT_EQ(hidden.checked, c.checked) << c.name;
    EXPECT_EQ(is_draft_name(c.name), c.kind == Kind::kDraft) << c.name;
  }
}

}  // namespace
}  // namespace veldrano::platform
