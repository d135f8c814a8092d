#include "platform/draft.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>
#include <utility>

namespace veldrano::platform {

namespace {

constexpr std::string_view kPrefix = ".veldrano-";
constexpr std::string_view kSuffix = ".tmp";

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

Draft::Draft(Draft&& other) noexcept
    : fd_(std::move(other.fd_)),
      directory_fd_(other.directory_fd_),
      name_(std::exchange(other.name_, {})) {}

Draft& Draft::operator=(Draft&& other) noexcept {
  if (this != &other) {
    remove();
    fd_ = std::move(other.fd_);
    directory_fd_ = other.directory_fd_;
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

Draft::~Draft() {
  remove();
}

void Draft::remove() noexcept {
  fd_.reset();
  if (!name_.empty()) ::unlinkat(directory_fd_, name_.c_str(), 0);
  name_.clear();
}

int Draft::replace(int to_directory_fd, const char* to) {
  if (::renameat2(directory_fd_, name_.c_str(), to_directory_fd, to, RENAME_EXCHANGE) == 0) {
    // The temporary name holds the replaced file now.
    if (::unlinkat(directory_fd_, name_.c_str(), 0) == 0) {
      published();
      return 0;
    }
    // Swapped back, so that the replaced file is not left behind under a hidden name; should
    // that fail too, the copy is in place and the draft's removal tries once more.
    if (::renameat2(to_directory_fd, to, directory_fd_, name_.c_str(), RENAME_EXCHANGE) != 0)
      return 0;
  } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT) {
    return errno;
  }
  // No swap here, or the file went meanwhile: the draft is renamed onto the name.
  if (::renameat(directory_fd_, name_.c_str(), to_directory_fd, to) != 0) return errno;
  published();
  return 0;
}

namespace {

std::atomic<unsigned> counter{0};

const std::string& run_prefix() {
  static const std::string run = std::string(kPrefix) + std::to_string(::getpid()) + '-';
  return run;
}

}  // namespace

constexpr std::string_view kAside = ".aside-";

std::string aside_name(std::string_view real) {
  return run_prefix() + std::to_string(counter++) + std::string(kAside) + std::string(real);
}

std::string_view moved_aside_from(std::string_view name) {
  const std::size_t at = name.find(kAside);
  if (!name.starts_with(kPrefix) || at == std::string_view::npos) return {};
  return name.substr(at + kAside.size());
}

Draft Draft::create(int directory_fd, int& error, mode_t mode) {
  const std::string& run = run_prefix();
  // A name still taken is one a killed run of the same process number left: try the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Draft draft;
    draft.name_ = run + std::to_string(counter++) + std::string(kSuffix);
    draft.fd_.reset(::openat(directory_fd, draft.name_.c_str(),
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
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
}

}  // namespace veldrano::platform
