#include "platform/draft.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <string_view>
#include <utility>

#include "platform/file_io.hpp"
#include "platform/system_calls.hpp"

namespace veldrano::platform {

namespace {

constexpr std::string_view kPrefix = ".veldrano-";
// What follows "PID-N" in each kind of hidden name.
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kAside = ".aside-";
constexpr std::string_view kGone = ".gone-";
constexpr std::string_view kSwap = ".swap-";
constexpr std::string_view kSameSwap = ".same-";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether the text is "PID-N", as a hidden name of a run holds it after the prefix.
bool is_run_and_number(std::string_view text) {
  const std::size_t dash = text.find('-');
  return dash != std::string_view::npos && all_digits(text.substr(0, dash)) &&
         all_digits(text.substr(dash + 1));
}

std::atomic<unsigned> counter{0};

const std::string& run_prefix() {
  static const std::string run = std::string(kPrefix) + std::to_string(::getpid()) + '-';
  return run;
}

// A fresh hidden name of the run's own: the prefix, the next number and the rest.
std::string fresh_name(std::string_view rest) {
  return run_prefix() + std::to_string(counter++) + std::string(rest);
}

std::string draft_name() {
  return fresh_name(kSuffix);
}

// "I-S-T-", as a hidden name tells a file checked.
std::string identity_text(const FileIdentity& file) {
  return std::to_string(file.inode) + '-' + std::to_string(file.size) + '-' +
         std::to_string(file.modified) + '-';
}

// Takes a number and the dash after it from the front of the text: whether there was one.
template <typename Number>
bool take_number(std::string_view& text, Number& number) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + dash, number);
  if (error != std::errc() || end != text.data() + dash) return false;
  text.remove_prefix(dash + 1);
  return true;
}

bool take_identity(std::string_view& text, FileIdentity& file) {
  return take_number(text, file.inode) && take_number(text, file.size) &&
         take_number(text, file.modified);
}

// Puts an entry under a fresh hidden name of the run's own (see fresh_name) by the step (a move
// or a link), the next name while one is taken: the name, or empty and the errno.
template <class Step>
std::string under_fresh_name(std::string_view rest, int& error, Step step) {
  error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name = fresh_name(rest);
    error = step(name.c_str());
    if (error == 0) return name;
  }
  return {};
}

// Moves an entry onto a fresh hidden name of the run's own.
std::string move_to_fresh_name(int from_fd, const std::string& from, int to_fd,
                               std::string_view rest, int& error) {
  return under_fresh_name(rest, error, [&](const char* name) {
    return move_to_own_name(from_fd, from.c_str(), to_fd, name);
  });
}

// How an open file without a name is given one on a file system, found out by the first draft
// there: by its descriptor (AT_EMPTY_PATH, which Linux before 6.10 allows only with
// CAP_DAC_READ_SEARCH), through its link in /proc, or not at all (drafts then have temporary
// names). Kept by device: a directory of the DOS view may lie on another file system.
enum class LinkWay { kUnknown, kDescriptor, kProc, kNone };
std::map<dev_t, LinkWay> link_ways;

// Whether a link of an open file was refused as a way this process may not take.
bool way_refused(int error) {
  return error == ENOENT || error == EACCES || cannot_link(error);
}

int link_by_proc(int fd, int to_fd, const char* to) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return system_calls.linkat(AT_FDCWD, path.c_str(), to_fd, to, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Links the open file without a name under the name, the way found out, or finds it out:
// 0 or the errno.
int link_open_file(LinkWay& way, int fd, int to_fd, const char* to) {
  if (way == LinkWay::kProc) return link_by_proc(fd, to_fd, to);
  if (system_calls.linkat(fd, "", to_fd, to, AT_EMPTY_PATH) == 0) {
    way = LinkWay::kDescriptor;
    return 0;
  }
  const int error = errno;
  if (way == LinkWay::kDescriptor || !way_refused(error)) return error;
  const int by_proc = link_by_proc(fd, to_fd, to);
  if (by_proc == 0) way = LinkWay::kProc;
  if (way_refused(by_proc)) way = LinkWay::kNone;
  return by_proc;
}

// Links the open file without a name under a fresh hidden name of the run's own.
std::string link_to_fresh_name(LinkWay& way, int fd, int to_fd, std::string_view rest, int& error) {
  return under_fresh_name(rest, error,
                          [&](const char* name) { return link_open_file(way, fd, to_fd, name); });
}

}  // namespace

Draft::Draft(Draft&& other) noexcept
    : fd_(std::move(other.fd_)),
      directory_fd_(other.directory_fd_),
      name_(std::exchange(other.name_, {})),
      inode_(other.inode_),
      device_(other.device_),
      nameless_(std::exchange(other.nameless_, false)) {}

Draft& Draft::operator=(Draft&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::move(other.fd_);
    directory_fd_ = other.directory_fd_;
    name_ = std::exchange(other.name_, {});
    inode_ = other.inode_;
    device_ = other.device_;
    nameless_ = std::exchange(other.nameless_, false);
  }
  return *this;
}

Draft::~Draft() {
  remove();
}

void Draft::remove() noexcept {
  fd_.reset();
  if (!name_.empty()) system_calls.unlinkat(directory_fd_, name_.c_str(), 0);
  name_.clear();
}

int Draft::replace(int to_directory_fd, const char* to) {
  if (int error = take_name()) return error;
  if (int swapped = exchange(directory_fd_, name_.c_str(), to_directory_fd, to); swapped == 0) {
    // The temporary name holds the replaced file now.
    if (system_calls.unlinkat(directory_fd_, name_.c_str(), 0) == 0) {
      published();
      return 0;
    }
    // Swapped back, so that the replaced file is not left behind under a hidden name; should
    // that fail too, the copy is in place and the draft's removal tries once more.
    if (exchange(to_directory_fd, to, directory_fd_, name_.c_str()) != 0) return 0;
  } else if (!lacks_feature(swapped) && swapped != ENOENT) {
    return swapped;
  }
  // No swap here, or the file went meanwhile: the draft is renamed onto the name.
  if (system_calls.renameat(directory_fd_, name_.c_str(), to_directory_fd, to) != 0) return errno;
  published();
  return 0;
}

int Draft::move_beside(int directory_fd, const std::string& to,
                       const std::optional<FileIdentity>& checked) {
  // From the look at its close, else by its name (the file may be closed already), or by its
  // descriptor while it has none.
  ino_t inode = inode_;
  if (inode == 0) {
    struct stat status;
    if ((nameless_ ? system_calls.fstat(fd_.get(), &status)
                   : system_calls.fstatat(directory_fd_, name_.c_str(), &status,
                                          AT_SYMLINK_NOFOLLOW)) != 0)
      return errno;
    inode = status.st_ino;
  }
  std::string rest = std::string(checked ? kSwap : kSameSwap) + std::to_string(inode) + '-';
  if (checked) rest += identity_text(*checked);
  rest += to;
  int error = 0;
  std::string beside =
      nameless_ ? link_to_fresh_name(link_ways[device_], fd_.get(), directory_fd, rest, error)
                : move_to_fresh_name(directory_fd_, name_, directory_fd, rest, error);
  if (error != 0) return error;
  directory_fd_ = directory_fd;
  name_ = std::move(beside);
  nameless_ = false;
  return 0;
}

Swap Draft::swap_in(int directory_fd, const std::string& to,
                    const std::optional<FileIdentity>& checked, const OutgoingCheck& check) {
  if (int error = move_beside(directory_fd, to, checked)) return {error, {}};
  const int swapped = exchange(directory_fd, name_.c_str(), directory_fd, to.c_str());
  if (lacks_feature(swapped)) {
    if (int refused = check(to, name_, false)) return {refused, {}};
    if (system_calls.renameat(directory_fd, name_.c_str(), directory_fd, to.c_str()) != 0)
      return {errno, {}};
    published();
    return {};
  }
  if (swapped != 0) return {swapped, {}};
  // The hidden name holds what came out.
  int refused = check(name_, to, true);
  if (refused == 0 && system_calls.unlinkat(directory_fd, name_.c_str(), 0) == 0) {
    published();
    return {};
  }
  const bool let_go = refused == 0;
  if (let_go) refused = errno;
  // Swapped back, and the draft is a draft again.
  if (exchange(directory_fd, name_.c_str(), directory_fd, to.c_str()) == 0) return {refused, {}};
  std::string stuck = std::exchange(name_, {});
  // The draft holds the name. A file let go is the run's to remove: under a draft's name, the
  // next run removes it.
  int error = 0;
  if (let_go) move_to_fresh_name(directory_fd, stuck, directory_fd, kSuffix, error);
  if (let_go && error == 0) return {};
  return {let_go ? 0 : refused, std::move(stuck)};
}

std::string move_aside(int from_fd, const std::string& from, int to_fd, std::string_view real,
                       int& error) {
  return move_to_fresh_name(from_fd, from, to_fd, std::string(kAside) + std::string(real), error);
}

std::string move_aside_to_delete(int fd, const std::string& name, const FileIdentity& checked,
                                 int& error) {
  return move_to_fresh_name(fd, name, fd, std::string(kGone) + identity_text(checked) + name,
                            error);
}

FileIdentity FileIdentity::of(ino_t inode, off_t size, const timespec& modified) {
  constexpr std::uint64_t kNanoseconds = 1'000'000'000;
  return {inode, static_cast<std::uint64_t>(size),
          static_cast<std::uint64_t>(modified.tv_sec) * kNanoseconds +
              static_cast<std::uint64_t>(modified.tv_nsec)};
}

HiddenName parse_hidden_name(std::string_view name) {
  using Kind = HiddenName::Kind;
  if (!name.starts_with(kPrefix)) return {};
  name.remove_prefix(kPrefix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !is_run_and_number(name.substr(0, dot))) return {};
  name.remove_prefix(dot);
  HiddenName hidden;
  if (name == kSuffix) {
    hidden.kind = Kind::kDraft;
    return hidden;
  }
  bool told = false;
  if (name.starts_with(kAside)) {
    hidden.kind = Kind::kAside;
    name.remove_prefix(kAside.size());
    told = true;
  } else if (name.starts_with(kGone)) {
    hidden.kind = Kind::kGone;
    name.remove_prefix(kGone.size());
    told = take_identity(name, hidden.checked);
  } else if (name.starts_with(kSwap)) {
    hidden.kind = Kind::kSwap;
    name.remove_prefix(kSwap.size());
    told = take_number(name, hidden.draft) && take_identity(name, hidden.checked);
  } else if (name.starts_with(kSameSwap)) {
    hidden.kind = Kind::kSameSwap;
    name.remove_prefix(kSameSwap.size());
    told = take_number(name, hidden.draft);
  }
  if (!told || name.empty()) return {};
  hidden.from = name;
  return hidden;
}

int Draft::close_after_look(struct stat& status) {
  if (system_calls.fstat(fd_.get(), &status) != 0) return errno;
  inode_ = status.st_ino;
  return nameless_ ? 0 : close();
}

int Draft::take_name() {
  if (!nameless_) return 0;
  int error = 0;
  std::string name =
      link_to_fresh_name(link_ways[device_], fd_.get(), directory_fd_, kSuffix, error);
  if (error != 0) return error;
  name_ = std::move(name);
  nameless_ = false;
  return 0;
}

int Draft::publish_new(int to_directory_fd, const char* to) {
  const int error = nameless_
                        ? link_open_file(link_ways[device_], fd_.get(), to_directory_fd, to)
                        : rename_no_replace(directory_fd_, name_.c_str(), to_directory_fd, to);
  if (error == 0) published();
  return error;
}

Draft Draft::create(int directory_fd, int& error, mode_t mode, bool named) {
  struct stat directory;
  if (!named && system_calls.fstat(directory_fd, &directory) == 0 &&
      link_ways[directory.st_dev] != LinkWay::kNone) {
    Draft draft;
    draft.fd_.reset(system_calls.openat(directory_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (draft.fd_) {
      draft.directory_fd_ = directory_fd;
      draft.device_ = directory.st_dev;
      draft.nameless_ = true;
      // The first one on a file system finds out whether such a file can be linked there, and
      // takes a name so.
      const LinkWay& way = link_ways[directory.st_dev];
      error = way == LinkWay::kUnknown ? draft.take_name() : 0;
      if (error == 0) return draft;
      if (way != LinkWay::kNone) return {};
    } else if (!lacks_feature(errno) && errno != EISDIR) {
      // EISDIR: a kernel older than O_TMPFILE, which takes it for O_DIRECTORY.
      error = errno;
      return {};
    }
  }
  // A name still taken is one a killed run of the same process number left: try the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Draft draft;
    draft.name_ = draft_name();
    draft.fd_.reset(system_calls.openat(directory_fd, draft.name_.c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (draft.fd_) {
      draft.directory_fd_ = directory_fd;
      error = 0;
      return draft;
    }
    draft.name_.clear();
    if (errno != EEXIST) {
      error = errno;
      return {};
    }
  }
  error = EEXIST;
  return {};
}

int Draft::take_owner_of(uid_t owner, gid_t group) {
  // The process's own, asked once: they do not change during a run.
  static const uid_t own_user = ::geteuid();
  static const gid_t own_group = ::getegid();
  if (own_user != 0 || (owner == own_user && group == own_group)) return 0;
  return ::fchown(fd_.get(), owner, group) == 0 ? 0 : errno;
}

bool is_draft_name(std::string_view name) {
  return parse_hidden_name(name).kind == HiddenName::Kind::kDraft;
}

}  // namespace veldrano::platform
