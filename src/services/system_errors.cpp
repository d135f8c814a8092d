#include "services/system_errors.hpp"

#include <cerrno>

#include "services/failure.hpp"

namespace veldrano {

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

int write_failure(int error) {
  if (int number = hardware_failure(error)) return number;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return err::kDiskFull;
  if (is_lock_conflict(error)) return err::kPermissionDenied;
  return err::kPathFileAccessError;
}

int publish_failure(int error) {
  if (error == EEXIST) return err::kFileAlreadyExists;
  if (error == ENOTDIR) return err::kPathNotFound;
  return write_failure(error);
}

}  // namespace veldrano
