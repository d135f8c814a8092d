#include "conversion/failure_advice.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace veldrano {
namespace {

// The advice comes from the errno where there is one, in the errno table's words, so that two
// failures of one number but of different causes get each its own fix; the ticket's steps keep
// their own words where they tell more (a gone ticket, a taken PC name, a name no longer as read).
TEST(FixFor, TheErrnosAdviceWhereItIsKnownElseTheTicketsOwnWords) {
  struct Case {
    int number;
    int error;
    std::string file;
    std::string says;  // the start of the advice
  };
  const std::vector<Case> cases = {
      // 70: a name no longer as read carries no errno; a read-only file system or a lock does.
      {70, 0, "PSNEWS01.TIC", "another file took the name, or the file changed"},
      {70, EROFS, "PCNEWS01.TIC", "PCNEWS01.TIC is on a file system mounted read-only: remount"},
      {70, EAGAIN, "PSNEWS01.TIC", "PSNEWS01.TIC is locked by another program"},
      // 75: a read-only file, a symbolic link, an errno the table does not name.
      {75, EACCES, "PSNEWS01.TIC", "PSNEWS01.TIC is read-only to the run"},
      {75, ELOOP, "PCNEWS01.TIC", "PCNEWS01.TIC is a symbolic link, which the run never follows"},
      {75, EBUSY, "PSNEWS01.TIC", "PSNEWS01.TIC is in use by another program"},
      {75, EINVAL, "PSNEWS01.TIC", "see Troubleshooting in the README"},
      // 53: gone, the mapping file, or a delete refused by something else.
      {53, ENOENT, "PSNEWS01.TIC", "the file is gone: another program took it"},
      {53, 0, "PSNEWS01.TIC", "the file is gone: another program took it"},
      {53, ENOENT, "VELDRANO.DAT", "no area line is rewritten in this run"},
      {53, ETXTBSY, "PSNEWS01.TIC", "PSNEWS01.TIC is the file of a program that is running"},
      // 5: a line too long, or a command interpreter that cannot be started.
      {5, 0, "PSNEWS01.TIC", "a line of more than 32,766 bytes"},
      {5, ENOENT, "/opt/shell", "/opt/shell is missing"},
      {5, ENOEXEC, "/opt/shell", "/opt/shell is not a program the system can start"},
      // 61: a short write carries no errno; a quota or a file-size limit does.
      {61, 0, "PCNEWS01.TIC", "the file system or a quota is full"},
      {61, EDQUOT, "PCNEWS01.TIC", "PCNEWS01.TIC is on a file system where the quota"},
      {61, EFBIG, "PCNEWS01.TIC", "PCNEWS01.TIC would be larger than the run's file-size limit"},
      {67, EMFILE, "PCNEWS01.TIC", "PCNEWS01.TIC could not be opened: the run has as many"},
      {57, EIO, "PSNEWS01.TIC", "PSNEWS01.TIC could not be read or written"},
      // The ticket's steps, whatever the errno.
      {58, EEXIST, "PCNEWS01.TIC", "PCNEWS01.TIC holds other bytes (an earlier ticket"},
      {9, 0, "PSNEWS01.TIC", "the run reads at most 400 lines of a ticket"},
      {64, 0, "PS*.TIC", "a name the DOS name rules refuse"},
      {16, 0, "", "see Troubleshooting in the README"},
  };
  for (const Case& c : cases) {
    const std::string fix = fix_for(c.number, c.error, c.file);
    EXPECT_TRUE(fix.starts_with(c.says)) << c.number << " " << c.error << ": " << fix;
  }
}

}  // namespace
}  // namespace veldrano
