#include "platform/directory_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "platform/ascii.hpp"
#include "platform/dos_name.hpp"

namespace veldrano::platform {

namespace {

bool is_visible_type(mode_t mode) {
  return S_ISREG(mode) || S_ISDIR(mode);
}

std::string lower_case(std::string_view dos) {
  std::string lower(dos);
  for (char& c : lower) c = lower_byte(c);
  return lower;
}

}  // namespace

int for_each_entry(int directory_fd, const std::function<void(const dirent&)>& visit) {
  int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    int error = errno;
    ::close(fd);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    visit(*entry);
    errno = 0;
  }
  int error = errno;
  ::closedir(stream);
  return error;
}

int IndexedDirectory::read_entries(const Visit& visit) const {
  return for_each_entry(fd_.get(), [&](const dirent& entry) {
    std::string_view real = entry.d_name;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(fd_.get(), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    if (type == DT_REG || type == DT_DIR) {
      std::string dos = dos_name_of(real);
      if (!dos.empty()) visit(std::move(dos), real, type == DT_DIR);
    }
  });
}

// Reads the directory once for the folded entries; a second time only when some DOS name has
// several real names, which the first pass keeps as hashes alone.
int IndexedDirectory::scan() {
  if (scanned_) return 0;
  folded_.clear();
  std::hash<std::string_view> hash;
  std::vector<std::size_t> hashes;  // of the DOS names of all entries not under their own
  int error = read_entries([&](std::string dos, std::string_view real, bool) {
    if (dos == real) return;
    hashes.push_back(hash(dos));
    if (real != lower_case(dos)) folded_.push_back(Entry{std::move(dos), std::string(real)});
  });
  std::sort(hashes.begin(), hashes.end());
  std::vector<std::size_t> crowded;
  for (auto at = std::adjacent_find(hashes.begin(), hashes.end()); at != hashes.end();
       at = std::adjacent_find(at + 1, hashes.end())) {
    if (crowded.empty() || crowded.back() != *at) crowded.push_back(*at);
  }
  hashes = {};
  if (error == 0 && !crowded.empty()) {
    error = read_entries([&](std::string dos, std::string_view real, bool) {
      if (dos != real && real == lower_case(dos) &&
          std::binary_search(crowded.begin(), crowded.end(), hash(dos))) {
        folded_.push_back(Entry{std::move(dos), std::string(real)});
      }
    });
  }
  if (error != 0) {
    folded_.clear();
    return error;
  }
  std::sort(folded_.begin(), folded_.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.dos, a.real) < std::tie(b.dos, b.real);
  });
  scanned_ = true;
  return 0;
}

// The folded entries of a DOS name, in real name order.
std::span<IndexedDirectory::Entry> IndexedDirectory::under(std::string_view dos) {
  struct ByDosName {
    bool operator()(const Entry& entry, std::string_view name) const { return entry.dos < name; }
    bool operator()(std::string_view name, const Entry& entry) const { return name < entry.dos; }
  };
  auto [first, last] = std::equal_range(folded_.begin(), folded_.end(), dos, ByDosName{});
  return {first, last};
}

Lookup IndexedDirectory::locate(const std::string& dos) {
  Lookup result;
  if (absent_.contains(dos)) return result;
  if (watch_ && watch_->surely_absent(dos)) return result;
  struct stat status;
  if (::fstatat(fd_.get(), dos.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    result.name_taken = true;
    if (is_visible_type(status.st_mode)) {
      result.entry = Located{dos, status};
      return result;
    }
  } else if (errno != ENOENT) {
    result.error = errno;
    return result;
  }
  if (hidden_.contains(dos)) return result;
  if ((result.error = scan()) != 0) return result;
  std::span<Entry> candidates = under(dos);
  auto winner = std::find_if(candidates.begin(), candidates.end(),
                             [](const Entry& candidate) { return !candidate.gone; });
  std::string real;
  if (!candidates.empty()) {
    if (winner == candidates.end()) return result;
    real = winner->real;
  } else {
    real = lower_case(dos);
  }
  if (::fstatat(fd_.get(), real.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    if (is_visible_type(status.st_mode)) result.entry = Located{std::move(real), status};
  } else if (!result.name_taken && !watch_tried_) {
    // Names that nothing holds are asked for again and again (each copy's name): from the
    // first, the directory is watched, so that they are known absent without a lookup.
    watch_tried_ = true;
    watch_ = NameWatch::start(fd_.get());
  }
  return result;
}

void IndexedDirectory::removed(const std::string& dos, const std::string& real) {
  // Another real name still folding to the DOS name stays hidden behind the one removed: the
  // name keeps standing for the file it stood for, for the whole run.
  bool other = false;
  if (scan() == 0) {
    for (Entry& candidate : under(dos)) {
      if (candidate.real == real) {
        candidate.gone = true;
      } else if (!candidate.gone) {
        other = true;
      }
    }
  }
  std::string lower = lower_case(dos);
  struct stat status;
  if (!other && real != lower && !(watch_ && watch_->surely_absent_now(dos)) &&
      ::fstatat(fd_.get(), lower.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    other = is_visible_type(status.st_mode);
  }
  if (other) hidden_.insert(dos);
}

bool IndexedDirectory::hidden(const std::string& dos) const {
  return hidden_.contains(dos);
}

void IndexedDirectory::forget() {
  scanned_ = false;
  folded_.clear();
  absent_.clear();
  // Retired, not closed: a new watch takes its place once names are again looked up in vain.
  if (watch_) watch_->retire();
  watch_tried_ = false;
}

void IndexedDirectory::end_watch() {
  if (watch_) watch_->retire();
  watch_tried_ = true;
}

DirectoryIndex::DirectoryIndex() {
  UniqueFd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) root_error_ = errno;
  directories_.emplace("", IndexedDirectory(std::move(root)));
}

IndexedDirectory* DirectoryIndex::directory(std::span<const std::string_view> components,
                                            int& error) {
  if (root_error_ != 0) {
    error = root_error_;
    return nullptr;
  }
  IndexedDirectory* directory = &directories_.find("")->second;
  std::string key;
  for (std::string_view component : components) {
    if (!is_dos_name(component)) {
      error = ENOTDIR;
      return nullptr;
    }
    if (!key.empty()) key += '\\';
    key += component;
    if (auto known = directories_.find(key); known != directories_.end()) {
      directory = &known->second;
      continue;
    }
    Lookup lookup = directory->locate(std::string(component));
    if (lookup.error != 0 && lookup.error != ENOENT) {
      error = lookup.error;
      return nullptr;
    }
    if (!lookup.entry || !S_ISDIR(lookup.entry->status.st_mode)) {
      error = ENOTDIR;
      return nullptr;
    }
    UniqueFd inner(::openat(directory->fd(), lookup.entry->real.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner) {
      error = errno == ENOENT || errno == ELOOP ? ENOTDIR : errno;
      return nullptr;
    }
    directory = &directories_.emplace(key, IndexedDirectory(std::move(inner))).first->second;
  }
  error = 0;
  return directory;
}

void DirectoryIndex::end_watches() {
  for (auto& [path, directory] : directories_) directory.end_watch();
}

void DirectoryIndex::forget() {
  auto root = directories_.extract("");
  directories_.clear();
  root.mapped().forget();
  directories_.insert(std::move(root));
}

}  // namespace veldrano::platform
