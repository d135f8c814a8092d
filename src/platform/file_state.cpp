#include "platform/file_state.hpp"

namespace veldrano::platform {

namespace {

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileState FileState::of(const struct stat& status) {
  return {status.st_dev,  status.st_ino,  status.st_size, status.st_mtim,
          status.st_ctim, status.st_mode, status.st_uid,  status.st_gid};
}

bool FileState::operator==(const FileState& other) const {
  return same_file(other) && size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

int as_read(const FileState& now, const FileState& read, Look look) {
  if (!now.same_file(read)) return kOtherFile;
  const bool same = look == Look::kMovedOwn
                        ? now.size == read.size && same_time(now.modified, read.modified)
                        : now == read;
  return same ? 0 : kFileChanged;
}

}  // namespace veldrano::platform
