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

}  // namespace veldrano
