#include "platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

TEST(FileIo, WritesAndReads) {
  testing::TempDir dir;
  UniqueFd fd(::open("f", O_RDWR | O_CREAT, 0644));
  ASSERT_TRUE(fd);

  Transfer written = write_some(fd.get(), "hello", 5);
  EXPECT_EQ(written.count, 5u);
  EXPECT_EQ(written.error, 0);

  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  char buffer[16];
  Transfer read = read_some(fd.get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, read.count), "hello");
  EXPECT_EQ(read_some(fd.get(), buffer, sizeof buffer).count, 0u);
}

TEST(FileIo, ReportsRefusalsAsErrno) {
  char buffer[4] = {};
  EXPECT_EQ(read_some(-1, buffer, sizeof buffer).error, EBADF);
  EXPECT_EQ(write_some(-1, buffer, sizeof buffer).error, EBADF);
}

bool never() {
  return false;
}
bool at_once() {
  return true;
}

// A pipe nobody reads: bytes that fit are written, and the write gives up when no room comes and
// the caller says so; with room it writes all, more than one piece.
// Only where poll always reports room: a pipe or a terminal may be full or stopped.
TEST(FileIo, NeverWaitsOnlyForAFileOrTheNullDevice) {
  testing::TempDir dir;
  UniqueFd file(::open("f", O_WRONLY | O_CREAT, 0644));
  UniqueFd null(::open("/dev/null", O_WRONLY));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  UniqueFd zero(::open("/dev/zero", O_WRONLY));
  EXPECT_TRUE(never_waits(file.get()));
  EXPECT_TRUE(never_waits(null.get()));
  EXPECT_FALSE(never_waits(write_end.get()));
  EXPECT_FALSE(never_waits(zero.get()));
  EXPECT_FALSE(never_waits(-1));
}

TEST(FileIo, WriteGivingWayStopsOnAFullPipeOnlyWhenAsked) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd reader(ends[0]), writer(ends[1]);
  const int capacity = ::fcntl(writer.get(), F_GETPIPE_SZ);
  const std::string bytes(static_cast<std::size_t>(capacity) + 10000, 'x');
  WriteResult result = write_all_giving_way(writer.get(), bytes, at_once);
  EXPECT_EQ(result.error, EINTR);
  EXPECT_GT(result.written, 0u);
  EXPECT_LE(result.written, static_cast<std::size_t>(capacity));

  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  std::string drained(static_cast<std::size_t>(capacity), '\0');
  while (::read(reader.get(), drained.data(), drained.size()) > 0) {
  }
  result = write_all_giving_way(writer.get(), std::string(3 * PIPE_BUF, 'y'), never);
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.written, 3u * PIPE_BUF);
}

}  // namespace
}  // namespace veldrano::platform
