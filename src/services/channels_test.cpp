#include "services/channels.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/failure_of.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

using namespace std::string_literals;
using testing::read_file;
using testing::write_file;

using testing::failure_of;

// Runs body in a child process, so limits set there stay there; gives its exit status.
int exit_status_in_child(const std::function<int()>& body) {
  // The child works on its own copy of the fixture, so channels it opens stay unknown to the
  // parent, while its changes to the directory are seen by both.
  pid_t child = ::fork();
  if (child == 0) {
    // 100 stands for an exception that escaped body, since the assignment from body() is then
    // never reached.
    int status = 100;
    try {
      status = body();
    } catch (...) {
    }
    ::_exit(status);
  }
  // An exit status keeps only its low 8 bits, so body must return a number from 0 to 255. A failed
  // fork or wait, or a child ended by a signal, gives -1, which no exit status can equal.
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ChannelsTest : public ::testing::Test {
 protected:
  std::uintmax_t size_of(const char* name) { return std::filesystem::file_size(name); }
  // The temporary files of the channels' drafts in the directory.
  std::vector<std::filesystem::path> drafts() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      if (entry.path().filename().string().starts_with(".veldrano-")) found.push_back(entry.path());
    return found;
  }
  // The size of the one draft being written.
  std::uintmax_t draft_size() {
    std::vector<std::filesystem::path> found = drafts();
    return found.size() == 1 ? std::filesystem::file_size(found[0]) : ~std::uintmax_t{0};
  }
  // Keeps what was written on the channel as a run keeps a converted copy: closed by close_copy
  // with an input that stays, and the group of copies committed.
  void keep(int number) {
    write_file("INPUT.TXT", "input");
    channels_.open("INPUT.TXT", 9, kModeRead, kTestSite);
    const platform::FileState read = channels_.read_state(9, kTestSite);
    channels_.close(9, kTestSite);
    EXPECT_EQ(channels_.close_copy(number, "INPUT.TXT", platform::InputFate::kKeep, read, {},
                                   kTestSite, {kTestSite, kTestSite}),
              ReadName::kDone);
    commits_.commit_waiting(kTestSite);
  }

  // Members are destroyed in reverse order: the channels go first, while the view and the commit
  // group they refer to still exist, and the directory goes last.
  testing::TempDir dir_;
  platform::DosView dos_;
  GroupCommit commits_{dos_, {}};
  Channels channels_{dos_, commits_};
};

TEST_F(ChannelsTest, ReadsLinesUpToTheEndOfData) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\x1A"
       "abc\r\n",
       {}},
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\rdef\r", {"abc", "def"}},
      {"abc\r\r\ndef", {"abc", "", "def"}},
      {"abc", {"abc"}},
      {"abc\r\n   ", {"abc", "   "}},
      {"  a, \"b\"\t \r\n", {"  a, \"b\"\t "}},
      // A line feed does not end a line; a CR right after one belongs to the line.
      {"a\nb\nc\n", {"a\nb\nc\n"}},
      {"a\nb\r\nc", {"a\nb", "c"}},
      {"a\n\rb\rc", {"a\n\rb", "c"}},
      {"a\n\r\rb", {"a\n\r", "b"}},
      {"\n\r\nx\r", {"\n\r\nx"}},
      {"a\n\0\rb"s, {"a\n", "b"}},
      {"a\0b\r\n\0\r\n"s, {"ab", ""}},
      // 0x1A ends the data for good.
      {"abc\x1A"
       "def\r\n",
       {"abc"}},
      {"abc\r\n\x1A"
       "def\r\n",
       {"abc"}},
      {"abc\r\x1A\n", {"abc"}},
      // Rule bytes and other control bytes deep in a long line.
      {"0123456789abcdef\tghijklmnopq\x01rstuvw\r\nz",
       {"0123456789abcdef\tghijklmnopq\x01rstuvw", "z"}},
      {"0123456789abcdefg\0hijklmnopqrstuvwxy\nz\rq"s,
       {"0123456789abcdefghijklmnopqrstuvwxy\nz", "q"}},
      {"0123456789abcdefghijklmnopqrstuvw\x1A"
       "xyz\r\n",
       {"0123456789abcdefghijklmnopqrstuvw"}},
      // Across a refill of the buffer.
      {std::string(511, 'x') + "\r\ny", {std::string(511, 'x'), "y"}},
      {std::string(511, 'x') + "\n\ry\r", {std::string(511, 'x') + "\n\ry"}},
      {std::string(512, 'x') + "\r", {std::string(512, 'x')}},
      {std::string(512, 'x') + "\x1A"
                               "z",
       {std::string(512, 'x')}},
      {std::string(1030, 'x'), {std::string(1030, 'x')}},
  };
  for (const Case& c : cases) {
    // The end-of-file test looks ahead a byte; reading must not depend on whether it was asked,
    // nor on the buffering.
    for (auto [ask_at_end, buffering] : {std::pair{true, Buffering::kPieces},
                                         {false, Buffering::kPieces},
                                         {true, Buffering::kWhole},
                                         {false, Buffering::kWhole}}) {
      SCOPED_TRACE(::testing::PrintToString(c.bytes) + (ask_at_end ? " asking" : "") +
                   (buffering == Buffering::kWhole ? " whole" : ""));
      write_file("IN.TXT", c.bytes);
      channels_.open("IN.TXT", 1, kModeRead, buffering, kTestSite);
      String line;
      for (const std::string& expected : c.lines) {
        if (ask_at_end) {
          EXPECT_FALSE(channels_.at_end(1, kTestSite));
        }
        channels_.read_line(1, line, kTestSite);
        EXPECT_EQ(line, expected);
      }
      EXPECT_TRUE(channels_.at_end(1, kTestSite));
      line = "kept";
      EXPECT_EQ(failure_of([&] { channels_.read_line(1, line, kTestSite); }),
                err::kInputPastEndOfFile);
      EXPECT_EQ(line, "kept");
      EXPECT_TRUE(channels_.at_end(1, kTestSite));
      channels_.close(1, kTestSite);
    }
  }
}

TEST_F(ChannelsTest, RefusesALineOfMoreThan32766Characters) {
  write_file("IN.TXT", std::string(32766, 'a') + "\r\n" + std::string(32767, 'b') + "\r\n");
  channels_.open("IN.TXT", 1, kModeRead, kTestSite);
  String line;
  channels_.read_line(1, line, kTestSite);
  EXPECT_EQ(line.size(), 32766u);
  EXPECT_EQ(failure_of([&] { channels_.read_line(1, line, kTestSite); }),
            err::kIllegalFunctionCall);
  EXPECT_EQ(line, std::string(32766, 'a'));
}

// NUL bytes are dropped, but a line that holds more than a mebibyte of them is over-long: a sparse
// ticket of any size costs a moment. A line of the longest length with some NULs reads as ever.
TEST_F(ChannelsTest, ALineOfAMebibyteOfNulBytesIsOverLong) {
  const std::string longest(32766, 'a');
  std::string bytes = longest.substr(0, 100) + std::string(1000, '\0') + longest.substr(100);
  bytes += "\r\n" + std::string((1 << 20) + 1, '\0') + "x\r\n";
  write_file("IN.TXT", bytes);
  for (Buffering buffering : {Buffering::kPieces, Buffering::kWhole}) {
    channels_.open("IN.TXT", 1, kModeRead, buffering, kTestSite);
    String line;
    channels_.read_line(1, line, kTestSite);
    EXPECT_EQ(line, longest);
    EXPECT_EQ(failure_of([&] { channels_.read_line(1, line, kTestSite); }),
              err::kIllegalFunctionCall);
    channels_.close(1, kTestSite);
  }
}

// A channel open for writing holds everything until the close, which writes it in one write,
// lines of a buffer's size and more included. Only close_copy keeps it: any other close throws
// it away.
TEST_F(ChannelsTest, WholeFileWritesOnceAtTheClose) {
  const std::string lines[] = {std::string(498, 'a'), std::string(600, 'b'), "", "c\x1A\0"s};
  channels_.open("OUT.TXT", 3, kModeWrite, kTestSite);
  std::string expected;
  for (const std::string& line : lines) {
    channels_.write_line(3, line, kTestSite);
    expected += line + "\r\n";
  }
  EXPECT_EQ(draft_size(), 0u);
  keep(3);
  EXPECT_TRUE(drafts().empty());
  EXPECT_EQ(read_file("OUT.TXT"), expected);

  for (bool all : {false, true}) {
    channels_.open("LAST.TXT", 3, kModeWrite, kTestSite);
    channels_.write_line(3, "last", kTestSite);
    if (all) {
      channels_.close_all(kTestSite);
    } else {
      channels_.close(3, kTestSite);
    }
    EXPECT_FALSE(channels_.is_open(3));
    EXPECT_FALSE(std::filesystem::exists("LAST.TXT"));
    EXPECT_TRUE(drafts().empty());
  }
}

// A copy of more than a whole-file channel holds goes out in several writes, then the next
// copy starts afresh in the same storage.
TEST_F(ChannelsTest, WholeFileWritesALargeCopyInParts) {
  const std::string line(30000, 'w');
  channels_.open("BIG.TXT", 3, kModeWrite, kTestSite);
  for (int i = 0; i < 34; ++i) channels_.write_line(3, line, kTestSite);
  EXPECT_EQ(draft_size(), 0u);
  // The 35th line brings the bytes waiting past 1 MiB.
  for (int i = 0; i < 6; ++i) channels_.write_line(3, line, kTestSite);
  EXPECT_EQ(draft_size(), 35 * (line.size() + 2));
  keep(3);
  channels_.open("SMALL.TXT", 3, kModeWrite, kTestSite);
  channels_.write_line(3, "small", kTestSite);
  keep(3);
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += line + "\r\n";
  EXPECT_EQ(read_file("BIG.TXT"), expected);
  EXPECT_EQ(read_file("SMALL.TXT"), "small\r\n");
}

// A file larger than a whole-file channel holds at once, changing size while it is read.
TEST_F(ChannelsTest, WholeFileReadsAFileLargerThanItsBuffer) {
  const std::string line(30000, 'l');
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes += line + "\r\n";
  write_file("BIG.TXT", bytes);
  channels_.open("BIG.TXT", 1, kModeRead, Buffering::kWhole, kTestSite);
  {
    std::ofstream grown("BIG.TXT", std::ios::binary | std::ios::app);
    grown << "tail";
  }
  String read;
  for (int i = 0; i < 40; ++i) {
    channels_.read_line(1, read, kTestSite);
    ASSERT_EQ(read, line) << "line " << i + 1;
  }
  channels_.read_line(1, read, kTestSite);
  EXPECT_EQ(read, "tail");
  EXPECT_TRUE(channels_.at_end(1, kTestSite));
}

TEST_F(ChannelsTest, WritesEveryByteValueUnchanged) {
  channels_.open("OUT.TXT", 3, kModeWrite, kTestSite);
  channels_.write_line(3, "", kTestSite);
  channels_.write_line(3, "a\x1A\0\r\nb"s, kTestSite);
  keep(3);
  EXPECT_EQ(read_file("OUT.TXT"), "\r\na\x1A\0\r\nb\r\n"s);
}

// The close replaces a file of the same bytes by a new one (never writing into it, so a hard
// link keeps its bytes and time); a file of other bytes stays and the close fails with 58.
TEST_F(ChannelsTest, CloseReplacesOnlyAFileOfTheSameBytes) {
  write_file("elsewhere", "new\r\n");
  std::filesystem::create_hard_link("elsewhere", "SAME.TXT");
  struct stat before {};
  ASSERT_EQ(::stat("elsewhere", &before), 0);
  channels_.open("SAME.TXT", 3, kModeWrite, kTestSite);
  channels_.write_line(3, "new", kTestSite);
  keep(3);
  struct stat replaced {
  }, linked{};
  ASSERT_EQ(::stat("SAME.TXT", &replaced), 0);
  ASSERT_EQ(::stat("elsewhere", &linked), 0);
  EXPECT_NE(replaced.st_ino, before.st_ino);
  EXPECT_EQ(linked.st_nlink, 1u);
  EXPECT_EQ(read_file("SAME.TXT"), "new\r\n");

  write_file("OTHER.TXT", std::string(1000, 'o'));
  channels_.open("OTHER.TXT", 3, kModeWrite, kTestSite);
  channels_.write_line(3, "new", kTestSite);
  EXPECT_EQ(failure_of([&] { keep(3); }), err::kFileAlreadyExists);
  EXPECT_FALSE(channels_.is_open(3));
  EXPECT_EQ(read_file("OTHER.TXT"), std::string(1000, 'o'));
  EXPECT_TRUE(drafts().empty());
}

TEST_F(ChannelsTest, ChecksAnOpenInOrder) {
  write_file("A.TXT", "a\r\n");
  write_file("RO.TXT", "r\r\n");
  ASSERT_EQ(::chmod("RO.TXT", 0444), 0);
  ASSERT_TRUE(std::filesystem::create_directory("SUB"));
  channels_.open("A.TXT", 1, kModeRead, kTestSite);
  channels_.open("W.TXT", 2, kModeWrite, kTestSite);

  struct Case {
    const char* name;
    int number;
    int mode;
    int failure;
  };
  const std::vector<Case> cases = {
      {"D:A.TXT", 256, kModeRead, err::kBadFileNameOrNumber},
      {"A.TXT", -1, kModeRead, err::kBadFileNameOrNumber},
      {"", 3, kModeRead, err::kBadFileNameOrNumber},
      {"D:A.TXT", 0, kModeRead, err::kDeviceUnavailable},
      {"A|B.TXT", 0, kModeRead, err::kBadFileName},
      {"..\\A.TXT", 0, kModeRead, err::kBadFileName},
      {"*.TXT", 1, kModeRead, err::kBadFileName},
      {"A.TXT", 0, kModeRead, err::kBadFileNameOrNumber},
      {"MISSING.TXT", 1, kModeRead, err::kFileAlreadyOpen},
      {"MISSING.TXT", 2, kModeWrite, err::kFileAlreadyOpen},
      {"A.TXT", 3, kModeWrite, err::kFileAlreadyOpen},
      {"a.txt", 3, kModeWrite, err::kFileAlreadyOpen},
      {"W.TXT", 3, kModeRead, err::kFileAlreadyOpen},
      {"W.TXT", 3, kModeWrite, err::kFileAlreadyOpen},
      {"MISSING.TXT", 3, kModeRead, err::kFileNotFound},
      {"NODIR\\A.TXT", 3, kModeRead, err::kPathNotFound},
      {"NODIR\\A.TXT", 3, kModeWrite, err::kPathNotFound},
      {"RO.TXT", 3, kModeWrite, err::kPathFileAccessError},
      {"SUB", 3, kModeWrite, err::kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.name << " on " << c.number << " mode " << c.mode);
    EXPECT_EQ(failure_of([&] { channels_.open(c.name, c.number, c.mode, kTestSite); }), c.failure);
    EXPECT_FALSE(channels_.is_open(3));
    EXPECT_TRUE(channels_.is_open(1));
    EXPECT_TRUE(channels_.is_open(2));
  }
  EXPECT_EQ(read_file("RO.TXT"), "r\r\n");
  EXPECT_FALSE(std::filesystem::exists("MISSING.TXT"));
}

TEST_F(ChannelsTest, LetsSeveralChannelsReadOneFileEachFromItsStart) {
  write_file("A.TXT", "first\r\nsecond\r\n");
  channels_.open("A.TXT", 1, kModeRead, kTestSite);
  channels_.open("a.txt", 2, kModeRead, kTestSite);
  String line;
  channels_.read_line(1, line, kTestSite);
  EXPECT_EQ(line, "first");
  channels_.read_line(2, line, kTestSite);
  EXPECT_EQ(line, "first");
  channels_.read_line(1, line, kTestSite);
  EXPECT_EQ(line, "second");
}

TEST_F(ChannelsTest, RaisesForAChannelInTheWrongModeOrNotOpen) {
  write_file("A.TXT", "a\r\n");
  channels_.open("A.TXT", 1, kModeRead, kTestSite);
  channels_.open("W.TXT", 2, kModeWrite, kTestSite);
  String line = "kept";
  struct Case {
    const char* operation;
    std::function<void(int)> call;
    int number;
    int failure;
  };
  auto write = [&](int n) { channels_.write_line(n, "x", kTestSite); };
  auto read = [&](int n) { channels_.read_line(n, line, kTestSite); };
  auto at_end = [&](int n) { channels_.at_end(n, kTestSite); };
  const std::vector<Case> cases = {
      {"write line", write, 1, err::kBadFileMode},
      {"write line", write, 3, err::kBadFileNameOrNumber},
      {"write line", write, 0, err::kBadFileNameOrNumber},
      {"write line", write, 256, err::kBadFileNameOrNumber},
      {"line reader", read, 2, err::kInputPastEndOfFile},
      {"line reader", read, 3, err::kBadFileNameOrNumber},
      {"line reader", read, 0, err::kBadFileNameOrNumber},
      {"line reader", read, 256, err::kBadFileNameOrNumber},
      {"end-of-file test", at_end, 2, err::kBadFileMode},
      {"end-of-file test", at_end, 3, err::kBadFileNameOrNumber},
      {"end-of-file test", at_end, -1, err::kBadFileNameOrNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.operation << " on " << c.number);
    EXPECT_EQ(failure_of([&] { c.call(c.number); }), c.failure);
  }
  EXPECT_EQ(line, "kept");
  channels_.close_all(kTestSite);
  EXPECT_FALSE(std::filesystem::exists("W.TXT"));
  EXPECT_EQ(read_file("A.TXT"), "a\r\n");
}

TEST_F(ChannelsTest, ClosesWhatIsOpenAndPassesOverTheRest) {
  write_file("A.TXT", "a\r\n");
  channels_.open("a.txt", 1, kModeRead, kTestSite);
  channels_.open("B.TXT", 255, kModeWrite, kTestSite);
  channels_.write_line(255, "b", kTestSite);
  EXPECT_TRUE(channels_.is_open_on("C:\\A.TXT"));
  EXPECT_TRUE(channels_.is_open_on("C:\\B.TXT"));
  EXPECT_FALSE(channels_.is_open_on("C:\\a.txt"));
  for (int number : {-5, 0, 3, 256}) channels_.close(number, kTestSite);

  channels_.close_all(kTestSite);
  EXPECT_FALSE(channels_.is_open(1));
  EXPECT_FALSE(channels_.is_open(255));
  EXPECT_FALSE(channels_.is_open_on("C:\\A.TXT"));
  EXPECT_FALSE(std::filesystem::exists("B.TXT"));
  channels_.close(1, kTestSite);
  channels_.open("A.TXT", 1, kModeRead, kTestSite);
  String line;
  channels_.read_line(1, line, kTestSite);
  EXPECT_EQ(line, "a");
}

TEST_F(ChannelsTest, DiscardDropsWhatWaitsInTheBuffer) {
  channels_.open("OUT.TXT", 3, kModeWrite, kTestSite);
  channels_.write_line(3, "lost", kTestSite);
  channels_.discard(3);
  channels_.discard(3);
  EXPECT_FALSE(channels_.is_open(3));
  EXPECT_FALSE(std::filesystem::exists("OUT.TXT"));
  EXPECT_TRUE(drafts().empty());
}

TEST_F(ChannelsTest, DiskFullClosesTheChannelAndLeavesNoFile) {
  struct Case {
    rlim_t file_size_limit;
    int lines;  // of 100 bytes each, then the channel is closed
  };
  // A short write in the middle, a refused write (EFBIG) in the middle, a short write at the close.
  const std::vector<Case> cases = {{1000, 20}, {1024, 20}, {150, 2}};
  const std::string line(98, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size_limit);
    std::filesystem::remove("FULL.TXT");
    int status = exit_status_in_child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.file_size_limit, c.file_size_limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
      channels_.open("FULL.TXT", 3, kModeWrite, kTestSite);
      int failure = 0;
      for (int i = 0; i < c.lines && failure == 0; ++i) {
        failure = failure_of([&] { channels_.write_line(3, line, kTestSite); });
      }
      if (failure == 0) failure = failure_of([&] { keep(3); });
      return channels_.is_open(3) ? 2 : failure;
    });
    EXPECT_EQ(status, err::kDiskFull);
    EXPECT_FALSE(std::filesystem::exists("FULL.TXT"));
    EXPECT_TRUE(drafts().empty());
  }
}

TEST_F(ChannelsTest, RunningOutOfDescriptorsIsTooManyFiles) {
  write_file("A.TXT", "a\r\n");
  for (int mode : {kModeRead, kModeWrite}) {
    SCOPED_TRACE(mode);
    int status = exit_status_in_child([&] {
      int lowest_free = ::open(".", O_RDONLY | O_DIRECTORY);
      if (lowest_free < 0 || ::close(lowest_free) != 0) return 1;
      rlimit limit{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
      return failure_of([&] { channels_.open("A.TXT", 3, mode, kTestSite); });
    });
    EXPECT_EQ(status, err::kTooManyFiles);
  }
}

}  // namespace
}  // namespace veldrano
