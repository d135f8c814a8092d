#include "platform/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace veldrano::platform {
namespace {

TEST(FileIo, WritesReadsCutsAndFlushes) {
  testing::TempDir dir;
  UniqueFd fd(::open("f", O_RDWR | O_CREAT, 0644));
  ASSERT_TRUE(fd);

  Transfer written = write_some(fd.get(), "hello", 5);
  EXPECT_EQ(written.count, 5u);
  EXPECT_EQ(written.error, 0);
  EXPECT_EQ(sync_file(fd.get()), 0);

  ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
  char buffer[16];
  Transfer read = read_some(fd.get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, read.count), "hello");
  EXPECT_EQ(read_some(fd.get(), buffer, sizeof buffer).count, 0u);

  EXPECT_EQ(seek_to_end(fd.get()).offset, 5);
  EXPECT_EQ(truncate_to(fd.get(), 2), 0);
  EXPECT_EQ(testing::read_file("f"), "he");
  EXPECT_EQ(truncate_to(fd.get(), 0), 0);
  EXPECT_EQ(testing::read_file("f"), "");
}

TEST(FileIo, ReportsRefusalsAsErrno) {
  char buffer[4] = {};
  EXPECT_EQ(read_some(-1, buffer, sizeof buffer).error, EBADF);
  EXPECT_EQ(write_some(-1, buffer, sizeof buffer).error, EBADF);
  EXPECT_EQ(truncate_to(-1, 0), EBADF);
  EXPECT_EQ(seek_to_end(-1).error, EBADF);
  EXPECT_EQ(sync_file(-1), EBADF);
}

}  // namespace
}  // namespace veldrano::platform
