#include "platform/dos_view.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <span>
#include <tuple>

#include "platform/dos_name.hpp"
#include "platform/unique_fd.hpp"

namespace veldrano::platform {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool is_visible_type(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

// A full path name cut into its directory components and its last component.
struct SplitPath {
  std::vector<std::string_view> directories;
  std::string_view last;
  bool valid = false;
};

SplitPath split(std::string_view full_path) {
  SplitPath result;
  if (full_path.size() < 3 || full_path[0] != 'C' || full_path[1] != ':' ||
      !is_separator(full_path[2])) {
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

// Whether a component is a DOS name exactly as the name rules give it.
bool is_dos_name(std::string_view component) {
  return !component.empty() && dos_name_of(component) == component;
}

}  // namespace

struct DosView::Cache {
  // A visible entry (a regular file or a directory with a valid DOS name) as read from disk.
  struct Entry {
    std::string dos;
    std::string real;
    bool gone = false;  // deleted or renamed away since it was read
  };
  static bool in_order(const Entry& a, const Entry& b) {
    return std::tie(a.dos, a.real) < std::tie(b.dos, b.real);
  }

  struct Directory {
    UniqueFd fd;
    bool scanned = false;
    // From one scan, in DOS name then real name order: the visible entries whose real name is
    // neither their DOS name nor its lower-case form, and every entry of a DOS name that more
    // than one real name folds to. The rest need no memory: an entry under its own DOS name or
    // the lower-case form of it, alone in folding to it, is found by looking that name up.
    std::vector<Entry> folded;
  };

  // A visible entry found under a DOS name.
  struct Located {
    std::string real;
    struct stat status;
  };
  struct Lookup {
    std::optional<Located> entry;
    int error = 0;  // an errno other than a plain miss
  };

  int root_error = 0;
  // Keyed by the DOS path of the directory below the root ("" for the root, "SUB\INNER").
  std::map<std::string, Directory, std::less<>> directories;

  Cache() {
    Directory root;
    root.fd.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.fd) root_error = errno;
    directories.emplace("", std::move(root));
  }

  // Calls visit(dos, real, is_directory) for each visible entry of the directory: 0 or the errno.
  template <typename Visit>
  static int read_entries(const Directory& directory, Visit visit) {
    int fd = ::openat(directory.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      int error = errno;
      ::close(fd);
      return error;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
      std::string_view real = entry->d_name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat status;
        if (::fstatat(directory.fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
          type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
      }
      if (type == DT_REG || type == DT_DIR) {
        std::string dos = dos_name_of(real);
        if (!dos.empty()) visit(std::move(dos), real, type == DT_DIR);
      }
      errno = 0;
    }
    int error = errno;
    ::closedir(stream);
    return error;
  }

  static std::string lower_case(std::string_view dos) {
    std::string lower(dos);
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
  }

  // Reads the directory once for the folded entries; a second time only when some DOS name has
  // several real names, which the first pass keeps as hashes alone.
  static int scan(Directory& directory) {
    if (directory.scanned) return 0;
    directory.folded.clear();
    std::hash<std::string_view> hash;
    std::vector<std::size_t> hashes;  // of the DOS names of all entries not under their own
    int error = read_entries(directory, [&](std::string dos, std::string_view real, bool) {
      if (dos == real) return;
      hashes.push_back(hash(dos));
      if (real != lower_case(dos)) {
        directory.folded.push_back(Entry{std::move(dos), std::string(real)});
      }
    });
    std::sort(hashes.begin(), hashes.end());
    std::vector<std::size_t> crowded;
    for (auto at = std::adjacent_find(hashes.begin(), hashes.end()); at != hashes.end();
         at = std::adjacent_find(at + 1, hashes.end())) {
      if (crowded.empty() || crowded.back() != *at) crowded.push_back(*at);
    }
    hashes = {};
    if (error == 0 && !crowded.empty()) {
      error = read_entries(directory, [&](std::string dos, std::string_view real, bool) {
        if (dos != real && real == lower_case(dos) &&
            std::binary_search(crowded.begin(), crowded.end(), hash(dos))) {
          directory.folded.push_back(Entry{std::move(dos), std::string(real)});
        }
      });
    }
    if (error != 0) {
      directory.folded.clear();
      return error;
    }
    std::sort(directory.folded.begin(), directory.folded.end(), in_order);
    directory.scanned = true;
    return 0;
  }

  struct ByDosName {
    bool operator()(const Entry& entry, std::string_view dos) const { return entry.dos < dos; }
    bool operator()(std::string_view dos, const Entry& entry) const { return dos < entry.dos; }
  };
  // The folded entries of a DOS name, in real name order.
  static std::span<Entry> under(std::vector<Entry>& folded, std::string_view dos) {
    auto [first, last] = std::equal_range(folded.begin(), folded.end(), dos, ByDosName{});
    return {first, last};
  }

  // The visible entry of a DOS name: the real name equal to it when that is a regular file or a
  // directory, else the first in byte order of the real names folding to it.
  static Lookup locate(Directory& directory, const std::string& dos) {
    Lookup result;
    struct stat status;
    if (::fstatat(directory.fd.get(), dos.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      if (is_visible_type(status.st_mode)) {
        result.entry = Located{dos, status};
        return result;
      }
    } else if (errno != ENOENT) {
      result.error = errno;
      return result;
    }
    if ((result.error = scan(directory)) != 0) return result;
    std::span<Entry> candidates = under(directory.folded, dos);
    auto winner = std::find_if(candidates.begin(), candidates.end(),
                               [](const Entry& candidate) { return !candidate.gone; });
    std::string real;
    if (!candidates.empty()) {
      if (winner == candidates.end()) return result;
      real = winner->real;
    } else {
      real = lower_case(dos);
    }
    if (::fstatat(directory.fd.get(), real.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        is_visible_type(status.st_mode)) {
      result.entry = Located{std::move(real), status};
    }
    return result;
  }

  static void removed(Directory& directory, const std::string& dos, const std::string& real) {
    for (Entry& candidate : under(directory.folded, dos)) {
      if (candidate.real == real) candidate.gone = true;
    }
  }

  // The directory that the directory components name, opened and cached; nullptr and the error
  // (ENOTDIR when a component does not name a visible directory) otherwise.
  Directory* directory_of(const SplitPath& path, int& error) {
    if (!path.valid) {
      error = ENOENT;
      return nullptr;
    }
    if (root_error != 0) {
      error = root_error;
      return nullptr;
    }
    Directory* directory = &directories.find("")->second;
    std::string key;
    for (std::string_view component : path.directories) {
      if (!is_dos_name(component)) {
        error = ENOTDIR;
        return nullptr;
      }
      if (!key.empty()) key += '\\';
      key += component;
      if (auto known = directories.find(key); known != directories.end()) {
        directory = &known->second;
        continue;
      }
      Lookup lookup = locate(*directory, std::string(component));
      if (lookup.error != 0 && lookup.error != ENOENT) {
        error = lookup.error;
        return nullptr;
      }
      if (!lookup.entry || !S_ISDIR(lookup.entry->status.st_mode)) {
        error = ENOTDIR;
        return nullptr;
      }
      Directory inner;
      inner.fd.reset(::openat(directory->fd.get(), lookup.entry->real.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner.fd) {
        error = errno == ENOENT || errno == ELOOP ? ENOTDIR : errno;
        return nullptr;
      }
      directory = &directories.emplace(key, std::move(inner)).first->second;
    }
    error = 0;
    return directory;
  }

  // The directory of a full path name and the visible entry of its last component. The error is
  // ENOTDIR when the directory is missing, or what the system gave; an entry is not looked for
  // (dos stays empty) when the last component is not a DOS name.
  struct File {
    Directory* directory = nullptr;
    std::string dos;
    std::optional<Located> entry;
    int error = 0;
  };
  File locate_file(std::string_view full_path) {
    File file;
    SplitPath path = split(full_path);
    file.directory = directory_of(path, file.error);
    if (!file.directory || !is_dos_name(path.last)) return file;
    file.dos = path.last;
    Lookup lookup = locate(*file.directory, file.dos);
    file.entry = std::move(lookup.entry);
    file.error = lookup.error;
    return file;
  }
};

DosView::DosView() : cache_(std::make_unique<Cache>()) {}
DosView::~DosView() = default;

Opened DosView::open_read(std::string_view full_path) {
  Cache::File file = cache_->locate_file(full_path);
  if (file.error != 0) return {-1, file.error};
  if (!file.entry) return {-1, ENOENT};
  if (!S_ISREG(file.entry->status.st_mode)) return {-1, EACCES};
  int fd = ::openat(file.directory->fd.get(), file.entry->real.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {-1, errno == ELOOP ? ENOENT : errno};
  return {fd, 0};
}

Opened DosView::open_write(std::string_view full_path) {
  Cache::File file = cache_->locate_file(full_path);
  if (file.error != 0) return {-1, file.error};
  if (file.dos.empty()) return {-1, EINVAL};
  if (file.entry) {
    const struct stat& status = file.entry->status;
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) == 0) return {-1, EACCES};
    int fd = ::openat(file.directory->fd.get(), file.entry->real.c_str(),
                      O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {-1, errno == ELOOP ? EACCES : errno};
    return {fd, 0};
  }
  // Any entry that already holds the name (a symlink, a device) is not ours to write.
  int fd = ::openat(file.directory->fd.get(), file.dos.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {-1, errno == EEXIST ? EACCES : errno};
  return {fd, 0, true};
}

Found DosView::find(std::string_view full_pattern) {
  Found found;
  SplitPath path = split(full_pattern);
  Cache::Directory* directory = cache_->directory_of(path, found.error);
  if (!directory) return found;
  // A plain name is looked up, not matched against every entry.
  if (path.last.find_first_of("*?") == std::string_view::npos) {
    if (!is_dos_name(path.last)) return found;
    std::string dos(path.last);
    Cache::Lookup lookup = Cache::locate(*directory, dos);
    found.error = lookup.error;
    if (lookup.entry && S_ISREG(lookup.entry->status.st_mode)) found.names.push_back(dos);
    return found;
  }
  // Read afresh: the listing is made once a run and needs every matching name, which the
  // cache does not hold. Only the DOS names are kept; where a directory folds to the same name
  // as a file, the lookup decides which of them the name stands for.
  std::vector<std::string> folders;
  found.error =
      Cache::read_entries(*directory, [&](std::string dos, std::string_view, bool folder) {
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
    Cache::Lookup lookup = Cache::locate(*directory, dos);
    return !lookup.entry || !S_ISREG(lookup.entry->status.st_mode);
  });
  return found;
}

int DosView::remove(std::string_view full_path) {
  Cache::File file = cache_->locate_file(full_path);
  if (file.error != 0) return file.error;
  if (!file.entry || !S_ISREG(file.entry->status.st_mode)) return ENOENT;
  if ((file.entry->status.st_mode & S_IWUSR) == 0) return EACCES;
  if (::unlinkat(file.directory->fd.get(), file.entry->real.c_str(), 0) != 0) return errno;
  Cache::removed(*file.directory, file.dos, file.entry->real);
  return 0;
}

int DosView::rename(std::string_view from_full_path, std::string_view to_full_path) {
  Cache::File from = cache_->locate_file(from_full_path);
  if (from.error != 0) return from.error;
  Cache::File to = cache_->locate_file(to_full_path);
  if (to.error != 0) return to.error;
  if (to.dos.empty()) return EINVAL;
  if (!from.entry || !S_ISREG(from.entry->status.st_mode)) return ENOENT;
  if ((from.entry->status.st_mode & S_IWUSR) == 0) return EACCES;
  if (to.entry) return EEXIST;

  int from_fd = from.directory->fd.get();
  int to_fd = to.directory->fd.get();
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
  Cache::removed(*from.directory, from.dos, from.entry->real);
  return 0;
}

int DosView::sync_directory(std::string_view full_path) {
  int error = 0;
  Cache::Directory* directory = cache_->directory_of(split(full_path), error);
  if (!directory) return error;
  return ::fsync(directory->fd.get()) == 0 ? 0 : errno;
}

void DosView::forget() {
  auto root = cache_->directories.extract("");
  cache_->directories.clear();
  root.mapped().scanned = false;
  root.mapped().folded.clear();
  cache_->directories.insert(std::move(root));
}

}  // namespace veldrano::platform
