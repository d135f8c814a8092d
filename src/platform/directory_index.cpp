#include "platform/directory_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include "platform/ascii.hpp"
#include "platform/dos_name.hpp"
#include "platform/draft.hpp"
#include "platform/file_io.hpp"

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

// Whether the real name is the lower-case form of the DOS name.
bool is_lower_form(std::string_view real, std::string_view dos) {
  return real.size() == dos.size() && std::equal(real.begin(), real.end(), dos.begin(),
                                                 [](char r, char d) { return r == lower_byte(d); });
}

// The type bits of the directory's entry of that name, as lstat gives them; 0 when none.
mode_t type_at(int directory_fd, const char* name) {
  struct stat status;
  return ::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? status.st_mode & S_IFMT
                                                                          : 0;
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

void IndexedDirectory::watch_from_here() {
  if (watch_tried_) return;
  watch_tried_ = true;
  watch_ = NameWatch::begin(fd_.get());
  counting_ = watch_.has_value();
}

// One pass over the entries. A lower-case real name is kept in the index only beside another
// real name of its DOS name, which is then a mixed-case one the pass keeps: the pass keeps a hash
// of each DOS name not under its own name, and looks up the lower-case forms of the crowded ones
// afterwards.
int IndexedDirectory::read(const Keep& keep) {
  ++reads_;
  watch_from_here();
  const bool counting = std::exchange(counting_, false);
  // A watch that begins with this read has seen nothing yet; its events wait for the count.
  began_changes_ = counting ? 0 : watch_ ? watch_->changes() : std::nullopt;
  scanned_ = false;
  folded_.clear();
  std::hash<std::string_view> hash;
  // By DOS name, of every visible entry not under its own name: the hash with its lowest bit
  // telling whether the real name is the lower-case form.
  std::vector<std::size_t> hashes;
  int error = for_each_entry(fd_.get(), [&](const dirent& entry) {
    const std::string_view real = entry.d_name;
    std::string dos = dos_name_of(real);
    if (counting) watch_->count_entry(dos);
    if (keep.drafts && parse_hidden_name(real).kind != HiddenName::Kind::kNone)
      keep.drafts->emplace_back(real);
    if (dos.empty()) return;
    unsigned char type = entry.d_type;
    if (type == DT_UNKNOWN) {
      struct stat status;
      if (::fstatat(fd_.get(), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(status.st_mode) ? DT_REG : S_ISDIR(status.st_mode) ? DT_DIR : DT_UNKNOWN;
      }
    }
    if (type != DT_REG && type != DT_DIR) return;
    if (dos != real) {
      const bool lower = is_lower_form(real, dos);
      hashes.push_back((hash(dos) & ~std::size_t{1}) | (lower ? 1 : 0));
      if (!lower) folded_.push_back(Entry{dos, std::string(real)});
    }
    if (keep.listing && (!keep.wanted || (*keep.wanted)(dos)))
      (type == DT_DIR ? keep.listing->directories : keep.listing->files).push_back(std::move(dos));
  });
  if (counting && (error != 0 || !watch_->finish_count())) watch_->retire();
  if (error != 0) {
    folded_.clear();
    return error;
  }
  std::sort(hashes.begin(), hashes.end());
  // The hashes shared by several entries, one of them a lower-case form (the last of its run).
  std::vector<std::size_t> crowded;
  for (auto at = hashes.begin(); at != hashes.end();) {
    auto run_end =
        std::find_if(at, hashes.end(), [&](std::size_t other) { return (other | 1) != (*at | 1); });
    if (run_end - at > 1 && (run_end[-1] & 1) != 0) crowded.push_back(*at | 1);
    at = run_end;
  }
  hashes = {};
  std::vector<std::string> beside;  // DOS names whose lower-case form may be an entry too
  for (const Entry& entry : folded_) {
    if (std::binary_search(crowded.begin(), crowded.end(), hash(entry.dos) | 1))
      beside.push_back(entry.dos);
  }
  std::sort(beside.begin(), beside.end());
  beside.erase(std::unique(beside.begin(), beside.end()), beside.end());
  for (std::string& dos : beside) {
    std::string lower = lower_case(dos);
    if (is_visible_type(type_at(fd_.get(), lower.c_str())))
      folded_.push_back(Entry{std::move(dos), lower});
  }
  std::sort(folded_.begin(), folded_.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.dos, a.real) < std::tie(b.dos, b.real);
  });
  scanned_ = true;
  return 0;
}

int IndexedDirectory::scan() {
  return scanned_ ? 0 : read({});
}

Leftovers IndexedDirectory::handle_leftovers() {
  // A listing follows in a run; a watch tells whether the names kept for it still hold then.
  watch_from_here();
  std::vector<std::string> names;
  Listing listing;
  const bool keep = watch_.has_value();
  Leftovers leftovers;
  leftovers.error = read({nullptr, keep ? &listing : nullptr, &names});
  if (leftovers.error == 0 && keep && began_changes_) {
    kept_ = std::move(listing);
    kept_changes_ = *began_changes_;
  }
  if (names.empty()) return leftovers;
  // Another user's file of such a name is none of the run's: it may have been planted to be
  // published or removed by a run of more rights.
  const uid_t runner = ::geteuid();
  struct stat status;
  const uid_t owner = ::fstat(fd_.get(), &status) == 0 ? status.st_uid : runner;
  for (const std::string& name : names) {
    if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    if (status.st_uid != owner && status.st_uid != runner) {
      const HiddenName hidden = parse_hidden_name(name);
      leftovers.handled.push_back({.name = name,
                                   .kind = hidden.kind,
                                   .outcome = Leftover::Outcome::kForeign,
                                   .from = std::string(hidden.from),
                                   .owner = status.st_uid});
    } else {
      leftovers.handled.push_back(handle_leftover(name, status));
    }
  }
  return leftovers;
}

Leftover IndexedDirectory::handle_leftover(const std::string& name, const struct stat& status) {
  using Kind = HiddenName::Kind;
  using Outcome = Leftover::Outcome;
  const int fd = fd_.get();
  const HiddenName hidden = parse_hidden_name(name);
  Leftover leftover{.name = name, .kind = hidden.kind, .from = std::string(hidden.from)};
  auto removed = [&](Outcome outcome) {
    leftover.outcome = outcome;
    leftover.error = ::unlinkat(fd, name.c_str(), 0) == 0 ? 0 : errno;
    return leftover;
  };
  auto put_back = [&](Outcome outcome, Renamed renamed) {
    leftover.outcome = outcome;
    leftover.error = renamed.error;
    leftover.now = std::move(renamed.name);
    return leftover;
  };
  if (hidden.kind == Kind::kDraft) return removed(Outcome::kRemoved);
  const bool swap = hidden.kind == Kind::kSwap || hidden.kind == Kind::kSameSwap;
  if (swap && status.st_ino == hidden.draft) return removed(Outcome::kNotSwappedIn);
  // A file is moved aside to be deleted only once its copy is published, and swapped out only by
  // its copy: as checked, it was handed on.
  const bool as_checked =
      (hidden.kind == Kind::kGone || hidden.kind == Kind::kSwap) &&
      FileIdentity::of(status.st_ino, status.st_size, status.st_mtim) == hidden.checked;
  if (as_checked) return removed(Outcome::kAsChecked);
  const int error = rename_no_replace(fd, name.c_str(), fd, leftover.from.c_str());
  if (error != EEXIST) return put_back(Outcome::kPutBack, {error, error == 0 ? leftover.from : ""});
  // The name it came from is taken: by a file of the same bytes (a rerun's copy, or the copy
  // swapped in for it), or by another file, beside which it takes a free name.
  if (S_ISREG(type_at(fd, leftover.from.c_str()))) {
    UniqueFd file(open_regular(fd, name.c_str()));
    const int same = file ? same_bytes_as(fd, leftover.from.c_str(), file.get()) : -1;
    if (same < 0) return put_back(Outcome::kNotCompared, {errno, {}});
    if (same == 1) return removed(Outcome::kSameBytes);
  }
  return put_back(Outcome::kPutBackFree, rename_to_free_name(fd, name.c_str(), fd, leftover.from));
}

Renamed IndexedDirectory::unhide(const std::string& hidden, const std::string& name) {
  Renamed renamed = rename_to_free_name(fd_.get(), hidden.c_str(), fd_.get(), name);
  if (renamed.error == 0) drop_absent(dos_name_of(renamed.name));
  if (renamed.name != name && note_ && *note_) {
    (*note_)({.from = name, .hidden = hidden, .now = renamed.name, .error = renamed.error});
  }
  return renamed;
}

Listing IndexedDirectory::list(const std::function<bool(std::string_view dos)>& wanted) {
  std::optional<Listing> kept = std::exchange(kept_, std::nullopt);
  if (kept && watch_ && watch_->changes() == kept_changes_) {
    auto unwanted = [&](const std::string& dos) { return !wanted(dos); };
    std::erase_if(kept->files, unwanted);
    std::erase_if(kept->directories, unwanted);
    return std::move(*kept);
  }
  kept.reset();
  Listing listing;
  listing.error = read({&wanted, &listing, nullptr});
  if (listing.error != 0) listing = Listing{{}, {}, listing.error};
  return listing;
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
  if (::fstatat(fd_.get(), real.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      is_visible_type(status.st_mode)) {
    result.entry = Located{std::move(real), status};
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
  if (!other && real != lower && !(watch_ && watch_->surely_absent_after_removal(dos)) &&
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
  kept_.reset();
  // Retired, not closed: a new watch takes its place with the next read.
  if (watch_) watch_->retire();
  watch_tried_ = false;
}

void IndexedDirectory::end_watch() {
  if (watch_) watch_->retire();
  watch_tried_ = true;
  kept_.reset();
}

DirectoryIndex::DirectoryIndex() {
  UniqueFd root(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) root_error_ = errno;
  directories_.emplace("", IndexedDirectory(std::move(root), &note_));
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
    directory =
        &directories_.emplace(key, IndexedDirectory(std::move(inner), &note_)).first->second;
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
