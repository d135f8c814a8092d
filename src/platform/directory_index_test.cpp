#include "platform/directory_index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// The real name a DOS name stands for in the directory, "" for none.
std::string real_of(IndexedDirectory& directory, const std::string& dos) {
  Lookup lookup = directory.locate(dos);
  EXPECT_EQ(lookup.error, 0) << dos;
  return lookup.entry ? lookup.entry->real : "";
}

// Fills the working directory with names that are no DOS names, until it is large enough to be
// watched (on tmpfs its size grows by 20 bytes a name, whatever the name).
void fill_to_be_watched() {
  for (int i = 0; i < 1700; ++i) write_file("FILE" + std::to_string(100000 + i) + ".ZIP", "");
}

// Whether the working directory is watched: a run then reads it once.
bool watched() {
  UniqueFd directory(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return NameWatch::begin(directory.get()).has_value();
}

// The distinct DOS names of the listing's files and directories, sorted.
std::vector<std::string> sorted(std::deque<std::string> names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  return sorted;
}

bool any_name(std::string_view) {
  return true;
}

class DirectoryIndexTest : public ::testing::Test {
 protected:
  IndexedDirectory& root() {
    int error = -1;
    IndexedDirectory* directory = index.directory({}, error);
    EXPECT_EQ(error, 0);
    return *directory;
  }

  testing::TempDir temp;  // entered before the index opens the working directory
  DirectoryIndex index;
};

TEST_F(DirectoryIndexTest, ResolvesEachDosNameToOneRealEntry) {
  for (const char* name : {"ps1.tic", "PS1.TIC", "ps2.tic", "pS2.tic", "ps3.ticket", "ps3.tic",
                           "ps4.tic", "Ps5.Tic", "ps6.tic"}) {
    write_file(name, name);
  }
  fs::create_directory("PS4.tic");
  fs::create_symlink("ps6.tic", "PS6.TIC");
  fs::create_symlink("ps1.tic", "ps7.tic");
  struct Case {
    std::string dos, real;
  };
  const Case cases[] = {
      {"PS1.TIC", "PS1.TIC"},  // the exact name wins
      {"PS2.TIC", "pS2.tic"},  // else the first in byte order
      {"PS3.TIC", "ps3.tic"},  // a longer extension folds to the same name
      {"PS4.TIC", "PS4.tic"},  // a directory is an entry like a file
      {"PS5.TIC", "Ps5.Tic"},  // mixed case, alone
      {"PS6.TIC", "ps6.tic"},  // a symlink under the exact name is no entry
      {"PS7.TIC", ""},         // nor under the lower-case one
      {"PS8.TIC", ""},
  };
  IndexedDirectory& directory = root();
  for (const Case& c : cases) EXPECT_EQ(real_of(directory, c.dos), c.real) << c.dos;
  EXPECT_TRUE(S_ISDIR(directory.locate("PS4.TIC").entry->status.st_mode));
}

TEST_F(DirectoryIndexTest, FollowsTheViewsChangesAndForgetsOnRequest) {
  write_file("ps1.tic", "");
  write_file("pS1.tic", "");
  IndexedDirectory& directory = root();
  EXPECT_EQ(real_of(directory, "PS1.TIC"), "pS1.tic");
  // A gone entry hides the other real names of its DOS name, until a file of exactly the DOS
  // name appears.
  fs::remove("pS1.tic");
  directory.removed("PS1.TIC", "pS1.tic");
  EXPECT_EQ(real_of(directory, "PS1.TIC"), "");
  EXPECT_TRUE(directory.hidden("PS1.TIC"));

  // Made by someone else after the scan: a lower-case name is looked up as it is, a mixed-case
  // one is found once the scan is forgotten.
  write_file("ps2.tic", "");
  write_file("Ps3.tic", "");
  EXPECT_EQ(real_of(directory, "PS2.TIC"), "ps2.tic");
  EXPECT_EQ(real_of(directory, "PS3.TIC"), "");
  index.forget();
  EXPECT_EQ(real_of(root(), "PS3.TIC"), "Ps3.tic");
  EXPECT_EQ(real_of(root(), "PS1.TIC"), "") << "hidden for the whole run";
  write_file("PS1.TIC", "");
  EXPECT_EQ(real_of(root(), "PS1.TIC"), "PS1.TIC");
}

// Removing a file with no other real name of its DOS name hides nothing.
TEST_F(DirectoryIndexTest, RemovingALoneFileHidesNothing) {
  write_file("PS1.TIC", "");
  write_file("Ps2.Tic", "");
  IndexedDirectory& directory = root();
  fs::remove("PS1.TIC");
  directory.removed("PS1.TIC", "PS1.TIC");
  fs::remove("Ps2.Tic");
  directory.removed("PS2.TIC", "Ps2.Tic");
  EXPECT_FALSE(directory.hidden("PS1.TIC"));
  EXPECT_FALSE(directory.hidden("PS2.TIC"));
  write_file("ps1.tic", "");
  EXPECT_EQ(real_of(directory, "PS1.TIC"), "ps1.tic") << "a later delivery is found";
}

TEST_F(DirectoryIndexTest, OpensOnlyVisibleDirectoriesByTheirDosNames) {
  fs::create_directories("Sub/inner");
  write_file("Sub/inner/x.tic", "");
  write_file("FILE.TIC", "");
  fs::create_directory_symlink("Sub", "LINK");
  int error = -1;
  const std::vector<std::string_view> deep = {"SUB", "INNER"};
  IndexedDirectory* inner = index.directory(deep, error);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(real_of(*inner, "X.TIC"), "x.tic");
  EXPECT_EQ(index.directory(deep, error), inner);
  const std::vector<std::vector<std::string_view>> refused = {
      {"sub"}, {"LINK", "INNER"}, {"NODIR"}, {"FILE.TIC"}, {"SUB", "X.TIC"}, {"SUB", ""}};
  for (const auto& components : refused) {
    error = 0;
    EXPECT_EQ(index.directory(components, error), nullptr) << components.front();
    EXPECT_EQ(error, ENOTDIR) << components.front();
  }
}

// A name noted absent is not looked up until the view makes it or forgets; a name held by
// something invisible is taken.
TEST_F(DirectoryIndexTest, NamesNotedAbsentStayAbsentUntilCreatedOrForgotten) {
  IndexedDirectory& directory = root();
  ASSERT_FALSE(directory.locate("PC1.TIC").entry);
  directory.absent("PC1.TIC");
  directory.absent("PC2.TIC");
  write_file("PC1.TIC", "made");
  write_file("pc2.tic", "made");
  EXPECT_EQ(real_of(directory, "PC1.TIC"), "");
  directory.drop_absent("PC1.TIC");
  EXPECT_EQ(real_of(directory, "PC1.TIC"), "PC1.TIC");
  EXPECT_EQ(real_of(directory, "PC2.TIC"), "");
  index.forget();
  EXPECT_EQ(real_of(root(), "PC2.TIC"), "pc2.tic");

  fs::create_symlink("PC1.TIC", "PC3.TIC");
  Lookup link = root().locate("PC3.TIC");
  EXPECT_FALSE(link.entry);
  EXPECT_TRUE(link.name_taken);
  EXPECT_FALSE(root().locate("PC4.TIC").name_taken);
}

// After a name was looked up in vain a large directory is watched: a file that arrives later
// under any case of a name is found, and one that goes is not; with the watch ended, lookups go
// on.
TEST_F(DirectoryIndexTest, FindsFilesThatArriveAfterALookupInVain) {
  fill_to_be_watched();
  IndexedDirectory& directory = root();
  EXPECT_EQ(real_of(directory, "PCA.TIC"), "");
  write_file("pcb.tic", "b");
  EXPECT_EQ(real_of(directory, "PCB.TIC"), "pcb.tic");
  write_file("PcC.Tic", "c");
  EXPECT_EQ(real_of(directory, "PCC.TIC"), "");  // mixed case: only a new scan finds it
  directory.forget();
  EXPECT_EQ(real_of(directory, "PCC.TIC"), "PcC.Tic");
  write_file("PCA.TIC", "a");
  EXPECT_EQ(real_of(directory, "PCA.TIC"), "PCA.TIC");
  fs::remove("pcb.tic");
  EXPECT_EQ(real_of(directory, "PCB.TIC"), "");
  write_file("PCB.TIC", "b again");
  EXPECT_EQ(real_of(directory, "PCB.TIC"), "PCB.TIC");
  directory.end_watch();
  write_file("pcd.tic", "d");
  EXPECT_EQ(real_of(directory, "PCD.TIC"), "pcd.tic");
  EXPECT_EQ(real_of(directory, "PCE.TIC"), "");
}

// What a killed run left under the run's hidden names: its drafts go; a file it had moved aside
// goes back under its name when that is free, goes when the name holds its bytes, else takes a
// free name beside it. Another user's file of such a name is left as it is.
TEST_F(DirectoryIndexTest, LeftoversOfTheRunOrTheOwnerAloneAreHandled) {
  using Outcome = Leftover::Outcome;
  write_file(".veldrano-12-3.tmp", "a draft");
  write_file(".veldrano-12-4.aside-PSBACK01.TIC", "moved aside");
  write_file(".veldrano-12-5.aside-PSTAKEN1.TIC", "moved aside");
  write_file("PSTAKEN1.TIC", "delivered since");
  write_file(".veldrano-12-6.aside-PCSAME01.TIC", "the same bytes");
  write_file("PCSAME01.TIC", "the same bytes");
  write_file(".veldrano-x-7.aside-PSNOTOUR.TIC", "no run's name");
  fs::create_directory(".veldrano-12-8.aside-DIR");
  const bool root_runs = ::geteuid() == 0;
  if (root_runs) {
    write_file(".veldrano-12-9.tmp", "another user's");
    write_file(".veldrano-12-10.aside-PSEVIL.TIC", "another user's");
    for (const char* name : {".veldrano-12-9.tmp", ".veldrano-12-10.aside-PSEVIL.TIC"})
      ASSERT_EQ(::chown(name, 65534, 65534), 0);
  }
  Leftovers leftovers = root().handle_leftovers();
  ASSERT_EQ(leftovers.error, 0);
  std::map<std::string, std::pair<Outcome, std::string>> handled;
  for (const Leftover& leftover : leftovers.handled) {
    handled[leftover.name] = {leftover.outcome, leftover.now};
    if (leftover.outcome == Outcome::kForeign) {
      EXPECT_EQ(leftover.owner, 65534u);
    }
  }
  std::map<std::string, std::pair<Outcome, std::string>> expected = {
      {".veldrano-12-3.tmp", {Outcome::kRemoved, ""}},
      {".veldrano-12-4.aside-PSBACK01.TIC", {Outcome::kPutBack, "PSBACK01.TIC"}},
      {".veldrano-12-5.aside-PSTAKEN1.TIC", {Outcome::kPutBackFree, "PSTAKEN0.TIC"}},
      {".veldrano-12-6.aside-PCSAME01.TIC", {Outcome::kSameBytes, ""}},
  };
  if (root_runs) {
    expected[".veldrano-12-9.tmp"] = {Outcome::kForeign, ""};
    expected[".veldrano-12-10.aside-PSEVIL.TIC"] = {Outcome::kForeign, ""};
  }
  EXPECT_EQ(handled, expected);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.is_regular_file()) files[entry.path().filename()] = testing::read_file(entry.path());
  }
  std::map<std::string, std::string> left = {{"PSBACK01.TIC", "moved aside"},
                                             {"PSTAKEN0.TIC", "moved aside"},
                                             {"PSTAKEN1.TIC", "delivered since"},
                                             {"PCSAME01.TIC", "the same bytes"},
                                             {".veldrano-x-7.aside-PSNOTOUR.TIC", "no run's name"}};
  if (root_runs) {
    left[".veldrano-12-9.tmp"] = "another user's";
    left[".veldrano-12-10.aside-PSEVIL.TIC"] = "another user's";
  }
  EXPECT_EQ(files, left);
  EXPECT_TRUE(fs::is_directory(".veldrano-12-8.aside-DIR"));
}

// What a run killed in a swap or a delete left, told apart by what its name says: the swap's own
// draft and the file it checked go (the name holds that file, or its copy, so the ticket stays
// once), and so does a file moved aside to be deleted that is as checked; any other file is kept,
// back under its name when that is free, else beside it.
TEST_F(DirectoryIndexTest, SwapAndDeleteLeftoversAreToldApartByTheirNames) {
  using Outcome = Leftover::Outcome;
  using Files = std::map<std::string, std::string>;
  // What the leftover's name tells of it: its own inode, size and time, or another file's.
  enum class Told { kItself, kItselfResized, kAnother };
  struct Case {
    const char* what;
    const char* kind;  // "swap", "same" or "gone"
    Files before;      // besides the leftover
    std::string bytes;
    bool its_draft;  // the name tells its inode as the draft's
    Told checked;    // what the name tells as the file checked
    Outcome outcome;
    Files after;  // the leftover's name not among them
  };
  const std::string input = "PS input", copy = "PS input, converted";
  const Case cases[] = {
      {"our draft, not swapped in",
       "swap",
       {{"PSX1.TIC", input}},
       copy,
       true,
       Told::kAnother,
       Outcome::kNotSwappedIn,
       {{"PSX1.TIC", input}}},
      {"the input as read, its copy in place",
       "swap",
       {{"PSX1.TIC", copy}},
       input,
       false,
       Told::kItself,
       Outcome::kAsChecked,
       {{"PSX1.TIC", copy}}},
      {"the input as read, its copy gone since",
       "swap",
       {},
       input,
       false,
       Told::kItself,
       Outcome::kAsChecked,
       {}},
      {"a changed input",
       "swap",
       {{"PSX1.TIC", copy}},
       input,
       false,
       Told::kItselfResized,
       Outcome::kPutBackFree,
       {{"PSX1.TIC", copy}, {"PSX0.TIC", input}}},
      {"a delivered file",
       "swap",
       {{"PSX1.TIC", copy}},
       "delivered",
       false,
       Told::kAnother,
       Outcome::kPutBackFree,
       {{"PSX1.TIC", copy}, {"PSX0.TIC", "delivered"}}},
      {"a delivered file, its name free",
       "swap",
       {},
       "delivered",
       false,
       Told::kAnother,
       Outcome::kPutBack,
       {{"PSX1.TIC", "delivered"}}},
      {"our draft of a copy of the same bytes",
       "same",
       {{"PSX1.TIC", "copy"}},
       "copy",
       true,
       Told::kAnother,
       Outcome::kNotSwappedIn,
       {{"PSX1.TIC", "copy"}}},
      {"our draft of a copy of the same bytes, its name taken since",
       "same",
       {{"PSX1.TIC", "delivered"}},
       "copy",
       true,
       Told::kAnother,
       Outcome::kNotSwappedIn,
       {{"PSX1.TIC", "delivered"}}},
      {"what a copy of the same bytes replaced",
       "same",
       {{"PSX1.TIC", "copy"}},
       "copy",
       false,
       Told::kAnother,
       Outcome::kSameBytes,
       {{"PSX1.TIC", "copy"}}},
      {"a delivered file a copy of the same bytes replaced",
       "same",
       {{"PSX1.TIC", "copy"}},
       "delivered",
       false,
       Told::kAnother,
       Outcome::kPutBackFree,
       {{"PSX1.TIC", "copy"}, {"PSX0.TIC", "delivered"}}},
      {"an input to be deleted, as read",
       "gone",
       {},
       input,
       false,
       Told::kItself,
       Outcome::kAsChecked,
       {}},
      {"an input to be deleted, changed",
       "gone",
       {},
       input,
       false,
       Told::kItselfResized,
       Outcome::kPutBack,
       {{"PSX1.TIC", input}}},
      {"a file delivered under an input to be deleted",
       "gone",
       {{"PSX1.TIC", "delivered"}},
       input,
       false,
       Told::kAnother,
       Outcome::kPutBackFree,
       {{"PSX1.TIC", "delivered"}, {"PSX0.TIC", input}}},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    for (const auto& [name, bytes] : c.before) write_file(name, bytes);
    write_file("LEFTOVER", c.bytes);
    struct stat status;
    ASSERT_EQ(::stat("LEFTOVER", &status), 0);
    FileIdentity checked = FileIdentity::of(status.st_ino, status.st_size, status.st_mtim);
    if (c.checked == Told::kItselfResized) ++checked.size;
    if (c.checked == Told::kAnother) ++checked.inode;
    const std::string identity = std::to_string(checked.inode) + '-' +
                                 std::to_string(checked.size) + '-' +
                                 std::to_string(checked.modified) + '-';
    const std::string draft = std::to_string(status.st_ino + (c.its_draft ? 0 : 1)) + '-';
    const std::string kind = c.kind;
    const std::string name = ".veldrano-12-1." + kind + '-' +
                             (kind == "gone"   ? identity
                              : kind == "swap" ? draft + identity
                                               : draft) +
                             "PSX1.TIC";
    ASSERT_EQ(::rename("LEFTOVER", name.c_str()), 0);
    DirectoryIndex fresh;
    int error = -1;
    Leftovers leftovers = fresh.directory({}, error)->handle_leftovers();
    ASSERT_EQ(leftovers.error, 0) << c.what;
    ASSERT_EQ(leftovers.handled.size(), 1u) << c.what;
    EXPECT_EQ(leftovers.handled[0].outcome, c.outcome) << c.what;
    EXPECT_EQ(leftovers.handled[0].error, 0) << c.what;
    EXPECT_EQ(leftovers.handled[0].from, "PSX1.TIC") << c.what;
    Files files;
    for (const auto& entry : fs::directory_iterator("."))
      files[entry.path().filename()] = testing::read_file(entry.path());
    EXPECT_EQ(files, c.after) << c.what;
  }
}

// The run's first read removes the drafts a killed run left and serves every lookup and the
// listing: case twins resolved, nothing read again.
TEST_F(DirectoryIndexTest, OneReadServesTheLeftoversTheLookupsAndTheListing) {
  fill_to_be_watched();
  write_file(".veldrano-12-3.tmp", "left by a killed run");
  fs::create_directory(".veldrano-5-5.tmp");  // not a regular file: stays
  for (const char* name : {"ps1.tic", "Ps1.tic", "ps2.tic", "PS2.TIC", "pS3.Tic", "ps4.tic"}) {
    write_file(name, name);
  }
  fs::create_directory("PSDIR.TIC");
  IndexedDirectory& directory = root();
  ASSERT_EQ(directory.handle_leftovers().error, 0);
  EXPECT_FALSE(fs::exists(".veldrano-12-3.tmp"));
  EXPECT_TRUE(fs::is_directory(".veldrano-5-5.tmp"));
  const std::pair<const char*, const char*> cases[] = {
      {"PS1.TIC", "Ps1.tic"}, {"PS2.TIC", "PS2.TIC"}, {"PS3.TIC", "pS3.Tic"},
      {"PS4.TIC", "ps4.tic"}, {"PC1.TIC", ""},        {"PSDIR.TIC", "PSDIR.TIC"}};
  for (const auto& [dos, real] : cases) EXPECT_EQ(real_of(directory, dos), real) << dos;
  Listing listing = directory.list(any_name);
  EXPECT_EQ(listing.error, 0);
  EXPECT_EQ(sorted(listing.files),
            (std::vector<std::string>{"PS1.TIC", "PS2.TIC", "PS3.TIC", "PS4.TIC"}));
  EXPECT_EQ(sorted(listing.directories), std::vector<std::string>{"PSDIR.TIC"});
  EXPECT_EQ(directory.reads(), watched() ? 1u : 2u);
}

// The names kept by the first read serve the listing only while no DOS name came or went since;
// otherwise the listing reads the directory again, and that read refills the index too.
TEST_F(DirectoryIndexTest, KeptNamesServeTheListingOnlyWhileNoNameCameOrWent) {
  fill_to_be_watched();
  const bool watch = watched();
  struct Case {
    const char* what;
    std::function<void()> change, undo;
    std::vector<std::string> files;
    bool read_again;
  };
  const Case cases[] = {
      {"nothing", [] {}, [] {}, {"PS1.TIC", "PS2.TIC"}, false},
      {"a hidden file",
       [] { write_file(".mailer", ""); },
       [] { fs::remove(".mailer"); },
       {"PS1.TIC", "PS2.TIC"},
       false},
      {"no DOS name",
       [] { write_file("PSNODELIST.TIC", ""); },
       [] { fs::remove("PSNODELIST.TIC"); },
       {"PS1.TIC", "PS2.TIC"},
       false},
      {"a mixed-case arrival",
       [] { write_file("Ps3.Tic", ""); },
       [] { fs::remove("Ps3.Tic"); },
       {"PS1.TIC", "PS2.TIC", "PS3.TIC"},
       true},
      {"a departure",
       [] { fs::remove("PS2.TIC"); },
       [] { write_file("PS2.TIC", ""); },
       {"PS1.TIC"},
       true},
      {"a rename",
       [] { fs::rename("PS2.TIC", "PS4.TIC"); },
       [] { fs::rename("PS4.TIC", "PS2.TIC"); },
       {"PS1.TIC", "PS4.TIC"},
       true},
      {"a symlink",
       [] { fs::create_symlink("PS1.TIC", "PS5.TIC"); },
       [] { fs::remove("PS5.TIC"); },
       {"PS1.TIC", "PS2.TIC"},
       true},
  };
  write_file("PS1.TIC", "");
  write_file("PS2.TIC", "");
  for (const Case& c : cases) {
    DirectoryIndex fresh;
    int error = -1;
    IndexedDirectory& directory = *fresh.directory({}, error);
    ASSERT_EQ(directory.handle_leftovers().error, 0) << c.what;
    c.change();
    Listing listing = directory.list([](std::string_view dos) { return dos.starts_with("PS"); });
    EXPECT_EQ(sorted(listing.files), c.files) << c.what;
    EXPECT_EQ(directory.reads(), watch && !c.read_again ? 1u : 2u) << c.what;
    for (const std::string& dos : c.files) EXPECT_NE(real_of(directory, dos), "") << c.what;
    c.undo();
  }
}

}  // namespace
}  // namespace veldrano::platform
