#include "platform/copy_group.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file_io.hpp"

namespace veldrano::platform {

namespace {

// Whether the input of a copy still is the file read, as it was read.
bool input_as_read(const GroupedCopy& copy) {
  struct stat status;
  return ::fstatat(copy.input_directory->fd(), copy.input_real.c_str(), &status,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         FileState::of(status) == copy.read;
}

// Renames the copy onto its final name, or for a put-back onto its input; an input that changed
// since it was read is not replaced, and the copy keeps its final name.
int publish(GroupedCopy& copy) {
  const int directory = copy.directory->fd();
  const bool put_back = copy.fate == InputFate::kPutBack && input_as_read(copy);
  if (put_back && copy.replaced.empty()) {
    // Straight onto the input: the final name would only pass it on. It stays free, and its
    // note of absence goes, so that the notes do not grow with the run.
    if (int error = copy.draft.replace(copy.input_directory->fd(), copy.input_real.c_str()))
      return error;
    copy.directory->drop_absent(copy.dos);
    return 0;
  }
  if (copy.replaced.empty()) {
    if (int error =
            rename_no_replace(directory, copy.draft.name().c_str(), directory, copy.dos.c_str()))
      return error;
    copy.directory->drop_absent(copy.dos);
    copy.draft.published();
  } else if (int error = copy.draft.replace(directory, copy.replaced.c_str())) {
    return error;
  }
  if (!put_back) return 0;
  if (::renameat(directory, copy.replaced.c_str(), copy.input_directory->fd(),
                 copy.input_real.c_str()) != 0) {
    return errno;
  }
  copy.directory->removed(copy.dos, copy.replaced);
  return 0;
}

// Deletes the input of a published copy while it still is the file read, unchanged.
int retire(GroupedCopy& copy) {
  if (copy.fate != InputFate::kDelete || !input_as_read(copy)) return 0;
  if (::unlinkat(copy.input_directory->fd(), copy.input_real.c_str(), 0) != 0) return errno;
  copy.input_directory->removed(copy.input_dos, copy.input_real);
  return 0;
}

}  // namespace

void CopyGroup::add(GroupedCopy copy) {
  if (copies_.empty()) started_ = std::chrono::steady_clock::now();
  start_writeout(copy.draft.fd());
  names_.insert({copy.directory, copy.dos});
  if (copy.fate != InputFate::kKeep) names_.insert({copy.input_directory, copy.input_dos});
  copies_.push_back(std::move(copy));
}

bool CopyGroup::concerns(const IndexedDirectory* directory, std::string_view dos) const {
  if (copies_.empty()) return false;
  if (dos.empty()) {
    return std::any_of(copies_.begin(), copies_.end(), [&](const GroupedCopy& copy) {
      return copy.directory == directory ||
             (copy.fate != InputFate::kKeep && copy.input_directory == directory);
    });
  }
  return names_.contains({directory, std::string(dos)});
}

int CopyGroup::commit() {
  // The drafts not yet published are removed as the group goes.
  std::vector<GroupedCopy> group = std::exchange(copies_, {});
  names_.clear();
  if (group.empty()) return 0;
  std::vector<int> files;
  std::vector<IndexedDirectory*> directories;
  for (const GroupedCopy& copy : group) {
    files.push_back(copy.draft.fd());
    for (IndexedDirectory* directory : {copy.directory, copy.input_directory}) {
      if (directory &&
          std::find(directories.begin(), directories.end(), directory) == directories.end()) {
        directories.push_back(directory);
      }
    }
  }
  // Each copy's own data, and nobody else's: the flushes go out together.
  if (int error = sync_data_together(files)) return error;
  for (GroupedCopy& copy : group) {
    if (int error = copy.draft.close()) return error;
  }
  std::size_t published = 0;
  int error = 0;
  while (published < group.size() && (error = publish(group[published])) == 0) ++published;
  for (IndexedDirectory* directory : directories) {
    if (::fsync(directory->fd()) != 0) return error != 0 ? error : errno;
  }
  for (std::size_t i = 0; i < published; ++i) {
    if (int failed = retire(group[i]); failed != 0 && error == 0) error = failed;
  }
  return error;
}

}  // namespace veldrano::platform
