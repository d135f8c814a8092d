#include "services/command_interpreter.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/redirect_fd.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::RedirectFd;
using testing::write_file;

// A fresh directory, no COMSPEC entry, and the redirected console.
class CommandInterpreterTest : public ::testing::Test {
 protected:
  CommandInterpreterTest() {
    if (const char* value = ::getenv("COMSPEC")) saved_comspec_ = value;
    ::unsetenv("COMSPEC");
  }
  // Also drops the lower-case entry that one test sets. A COMSPEC that was unset before is unset
  // again, not left as an empty entry, which would still count as one.
  ~CommandInterpreterTest() override {
    ::unsetenv("comspec");
    if (saved_comspec_) {
      ::setenv("COMSPEC", saved_comspec_->c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
  }

  void run(std::string_view text) { run_command_line(console, dos, text, kTestSite); }
  // What the command wrote on standard output.
  std::string run_capturing(std::string_view text) {
    RedirectFd out(1);
    run(text);
    console.flush();
    return out.finish();
  }
  int failure_of(std::string_view text) {
    try {
      run(text);
    } catch (const Failure& failure) {
      return failure.number;
    }
    return 0;
  }
  // A shell script standing in for the command interpreter: it records its arguments in
  // args.txt, one per line after their count.
  std::string write_interpreter(std::string_view extra = "") {
    std::string path = (temp.path() / "interp.sh").string();
    write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " +
                         (temp.path() / "args.txt").string() + "\n" + std::string(extra));
    ::chmod(path.c_str(), 0755);
    return path;
  }

  testing::TempDir temp;  // entered before the view opens the working directory
  platform::DosView dos;
  Console console{Console::kRedirected};

 private:
  std::optional<std::string> saved_comspec_;
};

TEST_F(CommandInterpreterTest, ListsVisibleMatchingFilesSortedIntoTheTarget) {
  // Four files miss the listing: pc01.tic and ps01.txt do not match the pattern, .ps03.tic is
  // hidden and ps.x.tic has two dots, which no DOS name can have.
  for (const char* name :
       {"psb.Tic", "ps02.tic", "PS01.TIC", "pc01.tic", "ps01.txt", ".ps03.tic", "ps.x.tic"}) {
    write_file(name, "x");
  }
  fs::create_directory("ps04.tic");
  // The old content is longer than the 29 bytes of the listing, so any part of it left over would
  // show.
  write_file("TICINFO.DAT", std::string(100, 'o'));
  run("DIR/b PS*.tic > TICINFO.DAT");
  EXPECT_EQ(read_file("TICINFO.DAT"), "PS01.TIC\r\nPS02.TIC\r\nPSB.TIC\r\n");
}

TEST_F(CommandInterpreterTest, SpellingsOfTheListingCommand) {
  write_file("ps1.tic", "x");
  write_file("other.tic", "x");
  for (const char* text : {"DIR/b PS*.tic > TICINFO.DAT", "dir /B ps*.TIC>ticinfo.dat",
                           "  Dir PS*.tic/b >TICINFO.DAT  ", "DIR\t/b PS*.tic >  TICINFO.DAT"}) {
    fs::remove("TICINFO.DAT");
    run(text);
    EXPECT_EQ(read_file("TICINFO.DAT"), "PS1.TIC\r\n") << text;
  }
  // The loop removes only the upper-case name, so a file made in lower case by the second spelling
  // would still be here.
  EXPECT_FALSE(fs::exists("ticinfo.dat"));
}

TEST_F(CommandInterpreterTest, NothingMatchingGivesAnEmptyFileUnderItsDosName) {
  write_file("pc01.tic", "x");
  run("DIR/b PS*.tic > list.dat");
  EXPECT_TRUE(fs::exists("LIST.DAT"));
  EXPECT_EQ(read_file("LIST.DAT"), "");
}

TEST_F(CommandInterpreterTest, TargetIsListedWhenItMatchesAndAppendKeepsWhatWasThere) {
  write_file("a.tic", "x");
  run("DIR /B *.* > OUT.DAT");
  EXPECT_EQ(read_file("OUT.DAT"), "A.TIC\r\nOUT.DAT\r\n");
  run("DIR /B *.TIC >> out.dat");
  EXPECT_EQ(read_file("OUT.DAT"), "A.TIC\r\nOUT.DAT\r\nA.TIC\r\n");
}

TEST_F(CommandInterpreterTest, WithoutRedirectionTheNamesGoToTheConsole) {
  write_file("b.tic", "x");
  write_file("a.tic", "x");
  EXPECT_EQ(run_capturing("DIR /B"), "A.TIC\r\nB.TIC\r\n");
}

TEST_F(CommandInterpreterTest, AnythingElseIsABadCommandAndChangesNothing) {
  write_file("a.tic", "x");
  // Each line breaks one rule: another command, no /B, another switch in its place, two patterns,
  // no target, two targets, a longer word than DIR.
  for (const char* text :
       {"COPY A.TIC B.TIC", "DIR *.TIC > X.DAT", "DIR /W > X.DAT", "DIR /B A.TIC B.TIC > X.DAT",
        "DIR /B >", "DIR /B > X.DAT > Y.DAT", "DIRX /B > X.DAT"}) {
    EXPECT_EQ(run_capturing(text), "Bad command or file name\r\n") << text;
    EXPECT_FALSE(fs::exists("X.DAT")) << text;
  }
  EXPECT_EQ(run_capturing("   "), "");
  EXPECT_EQ(run_capturing(""), "");
}

TEST_F(CommandInterpreterTest, TargetThatCannotBeCreatedIsReported) {
  fs::create_directory("OUT.DAT");
  EXPECT_EQ(run_capturing("DIR /B > OUT.DAT"), "File creation error\r\n");
  EXPECT_EQ(run_capturing("DIR /B > *.DAT"), "File creation error\r\n");
}

// With the file-size limit at 24 bytes the listing "PSAAAAAA.TIC\r\nPSBBBBBB.TIC\r\n" would end
// in "PSBBBBBB", and ">>" onto "OLD\r\n" in "PSAAAAAA.TIC\r\nPSB": a cut name must never be left.
TEST_F(CommandInterpreterTest, ListingCutShortByAFullDiskIsTakenBack) {
  write_file("psaaaaaa.tic", "x");
  write_file("psbbbbbb.tic", "x");
  write_file("old.dat", "OLD\r\n");
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  // The listing is 28 bytes, two names of 12 characters with a line end each, so 24 cuts it inside
  // the second name. Only the soft limit is lowered, which lets the test raise it again.
  limit.rlim_cur = 24;
  ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string replaced = run_capturing("DIR /B PS*.TIC > LIST.DAT");
  std::string appended = run_capturing("DIR /B PS*.TIC >> OLD.DAT");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(replaced, "File creation error\r\n");
  EXPECT_FALSE(fs::exists("LIST.DAT"));
  EXPECT_EQ(appended, "File creation error\r\n");
  EXPECT_EQ(read_file("old.dat"), "OLD\r\n");
}

// The listing replaces its target's name: a file linked under it keeps its bytes, whether the
// listing replaces or appends; a read-only target stays as it was. No temporary file is left.
TEST_F(CommandInterpreterTest, ListingReplacesTheTargetNameNeverTheFileLinkedThere) {
  write_file("ps1.tic", "ticket");
  fs::create_hard_link("ps1.tic", "LIST.DAT");
  fs::create_hard_link("ps1.tic", "MORE.DAT");
  write_file("ro.dat", "old listing");
  ::chmod("ro.dat", 0444);
  run("DIR /B PS*.TIC > LIST.DAT");
  run("DIR /B PS*.TIC >> MORE.DAT");
  EXPECT_EQ(run_capturing("DIR /B PS*.TIC > RO.DAT"), "File creation error\r\n");
  EXPECT_EQ(read_file("ps1.tic"), "ticket");
  EXPECT_EQ(read_file("LIST.DAT"), "PS1.TIC\r\n");
  // The appended listing starts from the linked file's bytes, and as these have no line end the
  // first name follows them directly.
  EXPECT_EQ(read_file("MORE.DAT"), "ticketPS1.TIC\r\n");
  EXPECT_EQ(read_file("ro.dat"), "old listing");
  for (const auto& entry : fs::directory_iterator("."))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(CommandInterpreterTest, TextOver124CharactersRaises5BeforeAnythingIsDone) {
  const std::string command = "DIR /B > OUT.DAT ";
  // The command is 17 characters, so 107 blanks make exactly 124 and 108 make 125. Trailing blanks
  // count towards the length but are not part of the target's name.
  EXPECT_EQ(failure_of(command + std::string(124 - command.size(), ' ')), 0);
  EXPECT_TRUE(fs::exists("OUT.DAT"));
  fs::remove("OUT.DAT");
  EXPECT_EQ(failure_of(command + std::string(125 - command.size(), ' ')),
            err::kIllegalFunctionCall);
  EXPECT_FALSE(fs::exists("OUT.DAT"));

  ::setenv("COMSPEC", write_interpreter().c_str(), 1);
  EXPECT_EQ(failure_of(std::string(125, 'x')), err::kIllegalFunctionCall);
  EXPECT_FALSE(fs::exists("args.txt"));
  EXPECT_EQ(failure_of(std::string(124, 'x')), 0);
  EXPECT_EQ(read_file("args.txt"), "2\n/C\n" + std::string(124, 'x') + "\n");
}

TEST_F(CommandInterpreterTest, ComspecProgramGetsSlashCAndTheText) {
  ::setenv("COMSPEC", write_interpreter().c_str(), 1);
  run("DIR/b PS*.tic > TICINFO.DAT");
  EXPECT_EQ(read_file("args.txt"), "2\n/C\nDIR/b PS*.tic > TICINFO.DAT\n");
  EXPECT_FALSE(fs::exists("TICINFO.DAT"));
  // An empty text starts the program with no arguments at all, not with /C and an empty one.
  run("");
  EXPECT_EQ(read_file("args.txt"), "0\n");
}

TEST_F(CommandInterpreterTest, ComspecNamingAMissingFileRaises5) {
  ::setenv("COMSPEC", (temp.path() / "missing.sh").c_str(), 1);
  EXPECT_EQ(failure_of("DIR/b PS*.tic > TICINFO.DAT"), err::kIllegalFunctionCall);
  ::setenv("COMSPEC", "", 1);
  // An empty entry is still an entry: the start fails, and the built-in interpreter does not step
  // in.
  EXPECT_EQ(failure_of("DIR/b PS*.tic > TICINFO.DAT"), err::kIllegalFunctionCall);
}

TEST_F(CommandInterpreterTest, OnlyAnUpperCaseComspecEntryCounts) {
  ::setenv("comspec", write_interpreter().c_str(), 1);
  run("DIR /B > OUT.DAT");
  EXPECT_TRUE(fs::exists("OUT.DAT"));
  EXPECT_FALSE(fs::exists("args.txt"));
}

TEST_F(CommandInterpreterTest, FilesMadeByTheStartedProgramAreSeenAfterwards) {
  write_file("ps1.tic", "x");
  // This listing makes the view look at the directory before the program adds a file to it, so
  // names remembered from here would make the last check fail.
  run("DIR /B PS*.TIC > OUT.DAT");
  EXPECT_EQ(read_file("OUT.DAT"), "PS1.TIC\r\n");
  ::setenv("COMSPEC",
           write_interpreter("touch " + (temp.path() / "ps2.tic").string() + "\n").c_str(), 1);
  run("anything");
  ::unsetenv("COMSPEC");
  run("DIR /B PS*.TIC > OUT.DAT");
  EXPECT_EQ(read_file("OUT.DAT"), "PS1.TIC\r\nPS2.TIC\r\n");
}

}  // namespace
}  // namespace veldrano
