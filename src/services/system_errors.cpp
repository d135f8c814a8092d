#include "services/system_errors.hpp"

#include <cerrno>

#include "platform/dos_view.hpp"
#include "services/escaped.hpp"

namespace veldrano {

namespace {

// What an errno means for the sysop, said of the file it concerns ("F is ..."), and what to do
// about it. Every errno the failure numbers below name has its line, and so has every other one
// a file operation of the run is known to meet.
struct ErrorText {
  int error;
  std::string_view meaning;
  std::string_view fix;
};

constexpr ErrorText kErrorTexts[] = {
    {EACCES,
     "is read-only to the run, not a regular file, or barred by its own or its directory's "
     "permissions",
     "chmod u+w it (u+r to read it) or its directory, or move it away"},
    {EPERM,
     "is refused to the user the run runs as: an immutable or append-only file, or another "
     "user's in a sticky directory",
     "run as its owner, or clear the attribute (lsattr, chattr -i -a)"},
    {EROFS, "is on a file system mounted read-only",
     "remount it read-write (mount -o remount,rw), or run where files may be written"},
    {EAGAIN, "is locked by another program", "let that program finish, then run again"},
    {ETXTBSY, "is the file of a program that is running", "let the program end, then run again"},
    {EBUSY, "is in use by another program or by the system", "let it finish, then run again"},
    {EIO, "could not be read or written: the disk or device failed",
     "check the disk (dmesg), and move the file to a sound one"},
    {ENOMEDIUM, "is on a drive with no medium in it", "insert and mount the medium"},
    {EMEDIUMTYPE, "is on a medium of a type the drive cannot read", "insert the right medium"},
    {ENOENT, "is missing", "put it in place, or name a file that is there"},
    {ENOTDIR, "is in a directory that is missing or not a directory",
     "put the directory back, or run where the files are"},
    {ELOOP, "is a symbolic link, which the run never follows", "put the file itself in its place"},
    {ENAMETOOLONG, "has a path name too long for the system", "run it from a shorter path"},
    {EEXIST, "holds another file", "move that file away"},
    {EXDEV, "would have to move to another file system",
     "keep the directory on one file system (no mount inside it)"},
    {EMFILE, "could not be opened: the run has as many files open as its limit allows",
     "raise the limit (ulimit -n)"},
    {ENFILE, "could not be opened: the system has as many files open as it allows",
     "close files of other programs, or raise fs.file-max"},
    {ENOMEM, "could not be handled for want of memory",
     "free memory, or raise the run's limit (ulimit -v)"},
    {ENOSPC, "is on a file system that is full", "free space on it (df)"},
    {EDQUOT, "is on a file system where the quota of the user the run runs as is full",
     "free space, or raise the quota"},
    {EFBIG, "would be larger than the run's file-size limit or the file system allows",
     "raise the limit (ulimit -f)"},
    {ENOEXEC, "is not a program the system can start", "set COMSPEC to a program, or unset it"},
};

}  // namespace

int carried_error(int error) {
  return platform::not_as_read(error) ? 0 : error;
}

int hardware_failure(int error) {
  switch (error) {
    case EIO:
      return err::kDeviceIoError;
    case ENOMEDIUM:
      return err::kDiskNotReady;
    case EMEDIUMTYPE:
      return err::kDiskMediaError;
    case EROFS:
      return err::kPermissionDenied;
    default:
      return 0;
  }
}

// EAGAIN and EWOULDBLOCK are the same value on Linux, so a switch with both as cases would not
// compile there.
bool is_lock_conflict(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETXTBSY;
}

bool is_access_denied(int error) {
  return error == EACCES || error == EPERM;
}

namespace {

// What refuses a step on a file that was read whatever the step: a name no longer as read, or
// its medium; 0 for any other.
int step_failure(int error) {
  return platform::not_as_read(error) ? kNotAsReadFailure : hardware_failure(error);
}

// What refuses an open of either kind, or otherwise.
int open_failure(int error, int otherwise) {
  if (int number = step_failure(error)) return number;
  if (error == ENOTDIR) return err::kPathNotFound;
  if (error == EMFILE || error == ENFILE) return err::kTooManyFiles;
  if (is_lock_conflict(error)) return err::kPermissionDenied;
  if (is_access_denied(error)) return err::kPathFileAccessError;
  return otherwise;
}

}  // namespace

int read_open_failure(int error) {
  return open_failure(error, err::kFileNotFound);
}

// ENOENT is answered first because the fallback handed to open_failure here is kTooManyFiles; for
// reading, the fallback itself is kFileNotFound.
int write_open_failure(int error) {
  return error == ENOENT ? err::kFileNotFound : open_failure(error, err::kTooManyFiles);
}

int read_failure(int error) {
  if (int number = hardware_failure(error)) return number;
  if (is_lock_conflict(error)) return err::kPermissionDenied;
  return err::kPathFileAccessError;
}

int delete_failure(int error) {
  if (int number = step_failure(error)) return number;
  return is_access_denied(error) ? err::kPathFileAccessError : err::kFileNotFound;
}

int rename_failure(int error) {
  if (int number = step_failure(error)) return number;
  switch (error) {
    case ENOENT:
      return err::kFileNotFound;
    case ENOTDIR:
      return err::kPathNotFound;
    case EEXIST:
      return err::kFileAlreadyExists;
    case EXDEV:
      return err::kRenameAcrossDisks;
    default:
      return err::kIllegalFunctionCall;
  }
}

int program_start_failure(int error) {
  return error == ENOMEM ? err::kOutOfMemory : err::kIllegalFunctionCall;
}

int write_failure(int error) {
  if (int number = hardware_failure(error)) return number;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return err::kDiskFull;
  if (is_lock_conflict(error)) return err::kPermissionDenied;
  return err::kPathFileAccessError;
}

int publish_failure(int error) {
  if (platform::not_as_read(error)) return kNotAsReadFailure;
  if (error == EEXIST) return err::kFileAlreadyExists;
  if (error == ENOTDIR) return err::kPathNotFound;
  return write_failure(error);
}

std::string error_advice(int error, std::string_view file) {
  for (const ErrorText& text : kErrorTexts) {
    if (text.error == error) {
      return escaped(file) + " " + std::string(text.meaning) + ": " + std::string(text.fix);
    }
  }
  return {};
}

}  // namespace veldrano
