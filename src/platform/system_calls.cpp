#include "platform/system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace veldrano::platform {

constinit SystemCalls system_calls = {
    // openat takes its mode as a variable argument.
    .openat = [](int directory_fd, const char* name, int flags,
                 mode_t mode) { return ::openat(directory_fd, name, flags, mode); },
    .close = ::close,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .pread = ::pread,
    .fdatasync = ::fdatasync,
    .fsync = ::fsync,
    .sync_file_range = ::sync_file_range,
    .renameat = ::renameat,
    .renameat2 = ::renameat2,
    .linkat = ::linkat,
    .unlinkat = ::unlinkat,
};

}  // namespace veldrano::platform
