#include "services/system_errors.hpp"

#include <cerrno>

#include "platform/dos_view.hpp"

namespace veldrano {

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

bool is_lock_conflict(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == ETXTBSY;
}

bool is_access_denied(int error) {
  return error == EACCES || error == EPERM;
}

namespace {

// What refuses an open of either kind, or otherwise.
int open_failure(int error, int otherwise) {
  if (int number = hardware_failure(error)) return number;
  if (error == ENOTDIR) return err::kPathNotFound;
  if (error == EMFILE || error == ENFILE) return err::kTooManyFiles;
  if (is_lock_conflict(error)) return err::kPermissionDenied;
  if (is_access_denied(error)) return err::kPathFileAccessError;
  return otherwise;
}

// What refuses a step on a file that was read whatever the step: a name no longer as read, or
// its medium; 0 for any other.
int step_failure(int error) {
  return platform::not_as_read(error) ? kNotAsReadFailure : hardware_failure(error);
}

}  // namespace

int read_open_failure(int error) {
  return open_failure(error, err::kFileNotFound);
}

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

}  // namespace veldrano
