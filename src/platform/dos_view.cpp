#include "platform/dos_view.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/ascii.hpp"
#include "platform/dos_name.hpp"

namespace veldrano::platform {

namespace {

// A full path name cut into its directory components and its last component.
struct SplitPath {
  std::vector<std::string_view> directories;
  std::string_view last;
  bool valid = false;
};

SplitPath split(std::string_view full_path) {
  SplitPath result;
  if (full_path.size() < 3 || full_path[0] != 'C' || full_path[1] != ':' ||
      !is_path_separator(full_path[2])) {
    return result;
  }
  std::string_view rest = full_path.substr(3);
  for (std::size_t end; (end = rest.find_first_of("\\/")) != std::string_view::npos;) {
    result.directories.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  result.last = rest;
  result.valid = true;
  return result;
}

// The directory of a split path name: nullptr and the error (ENOENT for a path not of drive C).
IndexedDirectory* directory_of(DirectoryIndex& index, const SplitPath& path, int& error) {
  if (!path.valid) {
    error = ENOENT;
    return nullptr;
  }
  return index.directory(path.directories, error);
}

}  // namespace

// The error is ENOTDIR when the directory is missing, or what the system gave; an entry is not
// looked for (dos stays empty) when the last component is not a DOS name.
struct DosView::File {
  IndexedDirectory* directory = nullptr;
  std::string dos;
  std::optional<Located> entry;
  int error = 0;
};

DosView::File DosView::locate_file(std::string_view full_path) {
  File file;
  SplitPath path = split(full_path);
  file.directory = directory_of(index_, path, file.error);
  if (!file.directory || !is_dos_name(path.last)) return file;
  file.dos = path.last;
  Lookup lookup = file.directory->locate(file.dos);
  file.entry = std::move(lookup.entry);
  file.error = lookup.error;
  return file;
}

Opened DosView::open_read(std::string_view full_path) {
  File file = locate_file(full_path);
  if (file.error != 0) return {UniqueFd(), file.error};
  if (!file.entry) return {UniqueFd(), ENOENT};
  if (!S_ISREG(file.entry->status.st_mode)) return {UniqueFd(), EACCES};
  UniqueFd fd(
      ::openat(file.directory->fd(), file.entry->real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return {UniqueFd(), errno == ELOOP ? ENOENT : errno};
  return {std::move(fd), 0};
}

Opened DosView::open_write(std::string_view full_path) {
  File file = locate_file(full_path);
  if (file.error != 0) return {UniqueFd(), file.error};
  if (file.dos.empty()) return {UniqueFd(), EINVAL};
  if (file.entry) {
    const struct stat& status = file.entry->status;
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) == 0) return {UniqueFd(), EACCES};
    UniqueFd fd(::openat(file.directory->fd(), file.entry->real.c_str(),
                         O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return {UniqueFd(), errno == ELOOP ? EACCES : errno};
    return {std::move(fd), 0};
  }
  // Any entry that already holds the name (a symlink, a device) is not ours to write.
  UniqueFd fd(::openat(file.directory->fd(), file.dos.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return {UniqueFd(), errno == EEXIST ? EACCES : errno};
  return {std::move(fd), 0, true};
}

Found DosView::find(std::string_view full_pattern) {
  Found found;
  SplitPath path = split(full_pattern);
  IndexedDirectory* directory = directory_of(index_, path, found.error);
  if (!directory) return found;
  // A plain name is looked up, not matched against every entry.
  if (path.last.find_first_of("*?") == std::string_view::npos) {
    if (!is_dos_name(path.last)) return found;
    std::string dos(path.last);
    Lookup lookup = directory->locate(dos);
    found.error = lookup.error;
    if (lookup.entry && S_ISREG(lookup.entry->status.st_mode)) found.names.push_back(dos);
    return found;
  }
  // Read afresh: the listing is made once a run and needs every matching name, which the
  // index does not hold. Only the DOS names are kept; where a directory folds to the same name
  // as a file, the lookup decides which of them the name stands for.
  std::vector<std::string> folders;
  found.error = directory->read_entries([&](std::string dos, std::string_view, bool folder) {
    if (matches_dos_pattern(dos, path.last))
      (folder ? folders : found.names).push_back(std::move(dos));
  });
  if (found.error != 0) {
    found.names.clear();
    return found;
  }
  for (std::vector<std::string>* names : {&found.names, &folders}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  std::erase_if(found.names, [&](const std::string& dos) {
    if (!std::binary_search(folders.begin(), folders.end(), dos)) return false;
    Lookup lookup = directory->locate(dos);
    return !lookup.entry || !S_ISREG(lookup.entry->status.st_mode);
  });
  return found;
}

int DosView::remove(std::string_view full_path) {
  File file = locate_file(full_path);
  if (file.error != 0) return file.error;
  if (!file.entry || !S_ISREG(file.entry->status.st_mode)) return ENOENT;
  if ((file.entry->status.st_mode & S_IWUSR) == 0) return EACCES;
  if (::unlinkat(file.directory->fd(), file.entry->real.c_str(), 0) != 0) return errno;
  file.directory->removed(file.dos, file.entry->real);
  return 0;
}

int DosView::rename(std::string_view from_full_path, std::string_view to_full_path) {
  File from = locate_file(from_full_path);
  if (from.error != 0) return from.error;
  File to = locate_file(to_full_path);
  if (to.error != 0) return to.error;
  if (to.dos.empty()) return EINVAL;
  if (!from.entry || !S_ISREG(from.entry->status.st_mode)) return ENOENT;
  if ((from.entry->status.st_mode & S_IWUSR) == 0) return EACCES;
  if (to.entry) return EEXIST;

  int from_fd = from.directory->fd();
  int to_fd = to.directory->fd();
  const char* real = from.entry->real.c_str();
  if (::renameat2(from_fd, real, to_fd, to.dos.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse to replace: link under the new name, then drop the old.
    if (::linkat(from_fd, real, to_fd, to.dos.c_str(), 0) != 0) return errno;
    if (::unlinkat(from_fd, real, 0) != 0) {
      int error = errno;
      ::unlinkat(to_fd, to.dos.c_str(), 0);
      return error;
    }
  }
  from.directory->removed(from.dos, from.entry->real);
  return 0;
}

int DosView::sync_directory(std::string_view full_path) {
  int error = 0;
  IndexedDirectory* directory = directory_of(index_, split(full_path), error);
  if (!directory) return error;
  return ::fsync(directory->fd()) == 0 ? 0 : errno;
}

void DosView::forget() {
  index_.forget();
}

}  // namespace veldrano::platform
