#include "platform/dos_view.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/copy_group.hpp"
#include "platform/dos_name.hpp"
#include "platform/file_io.hpp"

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
  auto component_length = [&] {
    return static_cast<std::size_t>(std::find_if(rest.begin(), rest.end(), is_path_separator) -
                                    rest.begin());
  };
  for (std::size_t length; (length = component_length()) != rest.size();) {
    result.directories.push_back(rest.substr(0, length));
    rest.remove_prefix(length + 1);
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

// Whether a visible entry is a regular file its owner may write: 0, ENOENT or EACCES.
int writable_file(const std::optional<Located>& entry) {
  if (!entry || !S_ISREG(entry->status.st_mode)) return ENOENT;
  return (entry->status.st_mode & S_IWUSR) == 0 ? EACCES : 0;
}

// Whether a draft may take the place of the file a name holds: 0, EACCES for a file without its
// owner's write bit, EEXIST for other bytes where only the same bytes may be replaced, or the
// errno of the comparison.
int may_replace(int directory, const std::optional<Located>& entry, int draft, Replace rule) {
  if (writable_file(entry) != 0) return EACCES;
  if (rule != Replace::kSameBytesOnly) return 0;
  int same = same_bytes_as(directory, entry->real.c_str(), draft);
  return same == 1 ? 0 : same < 0 ? errno : EEXIST;
}

}  // namespace

// The error is ENOTDIR when the directory is missing, or what the system gave; an entry is not
// looked for (dos stays empty) when the last component is not a DOS name.
struct DosView::File {
  IndexedDirectory* directory = nullptr;
  std::string dos;
  std::optional<Located> entry;
  int error = 0;
  bool name_taken = false;  // by any entry of exactly the DOS name
};

DosView::File DosView::locate_file(std::string_view full_path) {
  File file;
  SplitPath path = split(full_path);
  file.directory = directory_of(index_, path, file.error);
  if (!file.directory || !is_dos_name(path.last)) return file;
  file.dos = path.last;
  if (hook_ && (file.error = hook_(file.directory, file.dos)) != 0) return file;
  Lookup lookup = file.directory->locate(file.dos);
  file.entry = std::move(lookup.entry);
  file.error = lookup.error;
  file.name_taken = lookup.name_taken;
  return file;
}

Opened DosView::open_read(std::string_view full_path) {
  File file = locate_file(full_path);
  if (file.error != 0) return {UniqueFd(), file.error};
  if (!file.entry) return {UniqueFd(), ENOENT};
  if (!S_ISREG(file.entry->status.st_mode)) return {UniqueFd(), EACCES};
  struct stat status;
  UniqueFd fd(open_regular(file.directory->fd(), file.entry->real.c_str(), &status));
  if (!fd) return {UniqueFd(), errno == ELOOP ? ENOENT : errno};
  return {std::move(fd), 0, FileState::of(status), file.entry->real};
}

DosView::Stated DosView::state(std::string_view full_path) {
  File file = locate_file(full_path);
  if (file.error != 0) return {{}, file.error};
  if (!file.entry || !S_ISREG(file.entry->status.st_mode)) return {{}, ENOENT};
  return {FileState::of(file.entry->status), 0};
}

// Whether a draft may be started for the name: 0, or the errno of the refusal.
int DosView::draft_refusal(const File& file) {
  if (file.error != 0) return file.error;
  if (file.dos.empty()) return EINVAL;
  if (file.entry && writable_file(file.entry) != 0) return EACCES;
  // Any entry that holds the name itself (a symlink, a device) is not ours to replace.
  if (!file.entry && file.name_taken) return EACCES;
  return 0;
}

OpenedDraft DosView::open_draft(std::string_view full_path, mode_t mode) {
  File file = locate_file(full_path);
  if (int error = draft_refusal(file)) return {Draft(), error};
  if (!file.entry) file.directory->absent(file.dos);
  int error = 0;
  Draft draft = Draft::create(file.directory->fd(), error, mode);
  return {std::move(draft), error};
}

int DosView::publish(Draft& draft, std::string_view full_path, Replace rule) {
  File file = locate_file(full_path);
  if (file.error != 0) return file.error;
  if (file.dos.empty()) return EINVAL;
  int directory = file.directory->fd();
  auto publish_new = [&]() {
    if (int error = draft.publish_new(directory, file.dos.c_str())) return error;
    file.directory->drop_absent(file.dos);
    return 0;
  };
  if (!file.entry) return publish_new();
  if (int error = may_replace(directory, file.entry, draft.fd(), rule)) return error;
  if (rule == Replace::kAlways) return draft.replace(directory, file.entry->real.c_str());
  // What comes out of the swap must still hold the draft's bytes.
  auto holds_its_bytes = [&](const std::string& outgoing, const std::string&, bool) {
    const int same = same_bytes_as(directory, outgoing.c_str(), draft.fd());
    return same == 1 ? 0 : same < 0 ? errno : EEXIST;
  };
  Swap swap = draft.swap_in(directory, file.entry->real, std::nullopt, holds_its_bytes);
  if (!swap.stuck.empty()) file.directory->unhide(swap.stuck, file.entry->real);
  return swap.error == ENOENT ? publish_new() : swap.error;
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
    if (hook_ && (found.error = hook_(directory, dos)) != 0) return found;
    Lookup lookup = directory->locate(dos);
    found.error = lookup.error;
    if (lookup.entry && S_ISREG(lookup.entry->status.st_mode)) found.names.push_back(dos);
    return found;
  }
  if (hook_ && (found.error = hook_(directory, {})) != 0) return found;
  // The listing needs every matching name, which the index does not hold: the directory's one
  // read keeps them, or it is read now. Only the DOS names are kept; where a directory folds to
  // the same name as a file, the lookup decides which of them the name stands for.
  Listing listing =
      directory->list([&](std::string_view dos) { return matches_dos_pattern(dos, path.last); });
  if ((found.error = listing.error) != 0) return found;
  found.names = std::move(listing.files);
  DosNames& folders = listing.directories;
  for (DosNames* names : {&found.names, &folders}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
  std::erase_if(found.names, [&](const std::string& dos) {
    if (!directory->hidden(dos) && !std::binary_search(folders.begin(), folders.end(), dos))
      return false;
    Lookup lookup = directory->locate(dos);
    return !lookup.entry || !S_ISREG(lookup.entry->status.st_mode);
  });
  return found;
}

DosView::Moved DosView::move_into(std::string_view full_path, int directory_fd,
                                  const FileState& expected) {
  File file = locate_file(full_path);
  if (file.error != 0) return {file.error, {}};
  if (!file.entry || !S_ISREG(file.entry->status.st_mode)) return {ENOENT, {}};
  IndexedDirectory& from = *file.directory;
  const std::string& real = file.entry->real;
  if (int refused = as_read(FileState::of(file.entry->status), expected)) return {refused, real};
  // Then aside, under a name of the run's own, which no other file can take meanwhile.
  int error = 0;
  const std::string aside = move_aside(from.fd(), real, from.fd(), real, error);
  if (error != 0) return {error, {}};
  struct stat status;
  const int refused = ::fstatat(from.fd(), aside.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
                          ? kOtherFile
                          : as_read(FileState::of(status), expected, Look::kMovedOwn);
  // Another file took the name, or the file changed, between the look and the move: it goes back.
  if (refused != 0) return {refused, from.unhide(aside, real).name};
  Renamed moved = rename_to_free_name(from.fd(), aside.c_str(), directory_fd, real);
  if (moved.error != 0) {
    from.unhide(aside, real);
    return {moved.error, {}};
  }
  from.removed(file.dos, real);
  return {0, std::move(moved.name)};
}

DosView::CopyCheck DosView::copy_refusal(std::string_view full_path, std::string_view bytes) {
  File file = locate_file(full_path);
  if (int error = draft_refusal(file)) return {error, 0, false};
  if (int error = write_refusal(*file.directory)) return {error, 0, false};
  if (!file.entry) return {};
  int same = same_bytes_as(file.directory->fd(), file.entry->real.c_str(), bytes);
  return {0, same == 1 ? 0 : same < 0 ? errno : EEXIST, true};
}

int DosView::input_refusal(const File& file, const FileState& read) {
  if (file.error != 0) return file.error;
  if (int error = writable_file(file.entry)) return error;
  return as_read(FileState::of(file.entry->status), read);
}

int DosView::input_refusal(std::string_view full_path, const FileState& read) {
  File file = locate_file(full_path);
  if (int error = input_refusal(file, read)) return error;
  return write_refusal(*file.directory);
}

int DosView::write_refusal(const IndexedDirectory& directory) {
  const auto [known, added] = write_refusals_.try_emplace(&directory, 0);
  if (added && ::faccessat(directory.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
    known->second = errno;
  return known->second;
}

int DosView::aim_copy(GroupedCopy& copy, std::string_view full_path, Replace rule) {
  File file = locate_file(full_path);
  if (file.error != 0) return file.error;
  if (file.dos.empty()) return EINVAL;
  if (file.entry) {
    if (int error = may_replace(file.directory->fd(), file.entry, copy.draft.fd(), rule))
      return error;
    copy.replaced = file.entry->real;
    copy.replaced_state = FileState::of(file.entry->status);
  }
  copy.directory = file.directory;
  copy.dos = std::move(file.dos);
  return 0;
}

int DosView::aim_input(GroupedCopy& copy, std::string_view full_path, InputFate fate,
                       const FileState& read) {
  File file = locate_file(full_path);
  if (int error = input_refusal(file, read)) return error;
  copy.fate = fate;
  copy.input_directory = file.directory;
  copy.input_dos = std::move(file.dos);
  copy.input_real = std::move(file.entry->real);
  copy.read = read;
  return 0;
}

int DosView::remove_as_read(std::string_view full_path, const FileState& read) {
  File file = locate_file(full_path);
  if (int error = input_refusal(file, read)) return error;
  if (int error = remove_checked(*file.directory, file.entry->real, read)) return error;
  file.directory->removed(file.dos, file.entry->real);
  return 0;
}

Leftovers DosView::handle_leftovers() {
  int error = 0;
  IndexedDirectory* root = index_.directory({}, error);
  return root ? root->handle_leftovers() : Leftovers{{}, error};
}

}  // namespace veldrano::platform
