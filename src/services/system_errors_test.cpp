#include "services/system_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_view.hpp"

namespace veldrano {
namespace {

// The failure number of each file operation for one errno.
struct Numbers {
  int read_open;
  int write_open;
  int read;
  int remove;  // a delete
  int rename;
  int start;  // a program start
  int write;
  int publish;
  bool operator==(const Numbers&) const = default;
};

Numbers numbers_of(int error) {
  return {read_open_failure(error), write_open_failure(error), read_failure(error),
          delete_failure(error),    rename_failure(error),     program_start_failure(error),
          write_failure(error),     publish_failure(error)};
}

void PrintTo(const Numbers& n, std::ostream* os) {
  *os << "{" << n.read_open << ", " << n.write_open << ", " << n.read << ", " << n.remove << ", "
      << n.rename << ", " << n.start << ", " << n.write << ", " << n.publish << "}";
}

struct Row {
  const char* name;
  int error;
  Numbers numbers;
  const char* fix;  // what the advice must say
};

// Every errno the table names: the number each operation raises for it, and the advice it gives.
const std::vector<Row> kRows = {
    //                read_open, write_open, read, delete, rename, start, write, publish
    {"EACCES", EACCES, {75, 75, 75, 75, 5, 5, 75, 75}, "is read-only to the run"},
    {"EPERM", EPERM, {75, 75, 75, 75, 5, 5, 75, 75}, "chattr"},
    {"EROFS", EROFS, {70, 70, 70, 70, 70, 5, 70, 70}, "remount it read-write"},
    {"EAGAIN", EAGAIN, {70, 70, 70, 53, 5, 5, 70, 70}, "locked by another program"},
    {"ETXTBSY", ETXTBSY, {70, 70, 70, 53, 5, 5, 70, 70}, "a program that is running"},
    {"EBUSY", EBUSY, {53, 67, 75, 53, 5, 5, 75, 75}, "in use by another program"},
    {"EIO", EIO, {57, 57, 57, 57, 57, 5, 57, 57}, "check the disk"},
    {"ENOMEDIUM", ENOMEDIUM, {71, 71, 71, 71, 71, 5, 71, 71}, "insert and mount the medium"},
    {"EMEDIUMTYPE", EMEDIUMTYPE, {72, 72, 72, 72, 72, 5, 72, 72}, "insert the right medium"},
    {"ENOENT", ENOENT, {53, 53, 75, 53, 53, 5, 75, 75}, "is missing"},
    {"ENOTDIR", ENOTDIR, {76, 76, 75, 53, 76, 5, 75, 76}, "put the directory back"},
    {"ELOOP", ELOOP, {53, 67, 75, 53, 5, 5, 75, 75}, "put the file itself in its place"},
    {"ENAMETOOLONG", ENAMETOOLONG, {53, 67, 75, 53, 5, 5, 75, 75}, "a shorter path"},
    {"EEXIST", EEXIST, {53, 67, 75, 53, 58, 5, 75, 58}, "move that file away"},
    {"EXDEV", EXDEV, {53, 67, 75, 53, 74, 5, 75, 75}, "one file system"},
    {"EMFILE", EMFILE, {67, 67, 75, 53, 5, 5, 75, 75}, "ulimit -n"},
    {"ENFILE", ENFILE, {67, 67, 75, 53, 5, 5, 75, 75}, "fs.file-max"},
    {"ENOMEM", ENOMEM, {53, 67, 75, 53, 5, 7, 75, 75}, "free memory"},
    {"ENOSPC", ENOSPC, {53, 67, 75, 53, 5, 5, 61, 61}, "free space on it"},
    {"EDQUOT", EDQUOT, {53, 67, 75, 53, 5, 5, 61, 61}, "raise the quota"},
    {"EFBIG", EFBIG, {53, 67, 75, 53, 5, 5, 61, 61}, "ulimit -f"},
    {"ENOEXEC", ENOEXEC, {53, 67, 75, 53, 5, 5, 75, 75}, "set COMSPEC to a program"},
};

TEST(SystemErrors, EachOperationsNumberAndTheAdviceOfEveryErrnoTheTableNames) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(numbers_of(row.error), row.numbers);
    const std::string advice = error_advice(row.error, "PSNEWS01.TIC");
    EXPECT_TRUE(advice.starts_with("PSNEWS01.TIC ")) << advice;
    EXPECT_NE(advice.find(row.fix), std::string::npos) << advice;
  }
}

// No errno has advice the rows above do not check, and one that the table does not name falls to
// the operations' own numbers, with no advice.
TEST(SystemErrors, OnlyTheErrnosOfTheTableHaveAdvice) {
  std::set<int> named;
  for (const Row& row : kRows) named.insert(row.error);
  for (int error = 1; error < 4096; ++error) {
    EXPECT_EQ(!error_advice(error, "F").empty(), named.contains(error)) << error;
  }
  EXPECT_EQ(numbers_of(EINVAL), (Numbers{53, 67, 75, 53, 5, 5, 75, 75}));
}

// The advice names the file as the reports show bytes from the inbound: a control byte cannot
// work on the terminal.
TEST(SystemErrors, AdviceShowsTheFileEscaped) {
  EXPECT_EQ(error_advice(ENOSPC, "PS\x1b[2J.TIC"),
            "PS\\x1B[2J.TIC is on a file system that is full: free space on it (df)");
}

// A name that no longer stands for the file read, as read, refuses each step on it with 70 and
// carries no errno; a real errno is carried as it is.
TEST(SystemErrors, NameNoLongerAsReadIsPermissionDenied) {
  for (int code : {platform::kOtherFile, platform::kFileChanged}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(delete_failure(code), 70);
    EXPECT_EQ(rename_failure(code), 70);
    EXPECT_EQ(publish_failure(code), 70);
    EXPECT_EQ(carried_error(code), 0);
    EXPECT_EQ(error_advice(code, "F"), "");
  }
  EXPECT_EQ(carried_error(EROFS), EROFS);
}

}  // namespace
}  // namespace veldrano
