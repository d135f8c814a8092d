#include "platform/name_watch.hpp"

#include <limits.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/dos_name.hpp"

namespace veldrano::platform {

namespace {

constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t kDepartures = IN_DELETE | IN_MOVED_FROM;
// After these nothing more is reported, or something may not have been.
constexpr std::uint32_t kEnds =
    IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED | IN_Q_OVERFLOW;
constexpr unsigned kSaturated = 15;  // a counter is four bits

// File systems that only this kernel changes, so that inotify sees every change.
bool changed_only_here(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// A power of two from 1,024 to 1,048,576 counters (half as many bytes): about eight for each name
// the directory's size allows (an entry of a short name takes 20 to 40 bytes of it on these file
// systems), so that most names nothing holds find their counter at zero even among 100,000.
std::size_t counters_for(off_t directory_size) {
  const auto names = static_cast<std::size_t>(directory_size) / 24;
  std::size_t counters = 1024;
  while (counters < 8 * names && counters < (std::size_t{1} << 20)) counters *= 2;
  return counters;
}

}  // namespace

NameWatch::NameWatch(UniqueFd inotify, std::size_t counters)
    : inotify_(std::move(inotify)), counters_(counters / 2, 0) {}

std::optional<NameWatch> NameWatch::begin(int directory_fd, long smallest) {
  struct stat status;
  if (::fstat(directory_fd, &status) != 0 || status.st_size < smallest ||
      !changed_only_here(directory_fd)) {
    return std::nullopt;
  }
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::nullopt;
  // The watch is put on the open directory itself, through its descriptor's link.
  const std::string path = "/proc/self/fd/" + std::to_string(directory_fd);
  const int watched =
      ::inotify_add_watch(inotify.get(), path.c_str(),
                          kArrivals | kDepartures | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  if (watched < 0) return std::nullopt;
  NameWatch watch(std::move(inotify), counters_for(status.st_size));
  watch.watch_ = watched;
  return watch;
}

bool NameWatch::finish_count() {
  // A change made while the directory was read may or may not have been seen by the count: an
  // arrival is counted again (too high a count only costs a lookup), a departure is not taken
  // off, as the count may never have seen the name.
  take_events(true);
  return !lost_;
}

void NameWatch::retire() {
  ::inotify_rm_watch(inotify_.get(), watch_);  // EINVAL once the kernel has dropped it
  lost_ = true;
}

bool NameWatch::surely_absent(std::string_view dos) {
  if (lost_ || count_of(slot(dos)) != 0) return false;
  take_events(false);
  return !lost_ && count_of(slot(dos)) == 0;
}

bool NameWatch::surely_absent_after_removal(std::string_view dos) {
  if (lost_) return false;
  if (count_of(slot(dos)) == 0 && !made_) return true;
  take_events(false);
  return !lost_ && count_of(slot(dos)) == 0;
}

std::size_t NameWatch::slot(std::string_view dos) const {
  return std::hash<std::string_view>{}(dos) & (2 * counters_.size() - 1);
}

unsigned NameWatch::count_of(std::size_t slot) const {
  return (counters_[slot / 2] >> (slot % 2 * 4)) & 0xF;
}

std::optional<std::uint64_t> NameWatch::changes() {
  if (!lost_) take_events(false);
  if (lost_) return std::nullopt;
  return changes_;
}

// Every entry of any kind counts, under the DOS name it folds to; other names are never looked up.
void NameWatch::count(std::string_view dos, bool arrived) {
  const std::size_t at = slot(dos);
  const unsigned count = count_of(at);
  if (count == kSaturated) return;
  if (!arrived && count == 0) {
    lost_ = true;  // a name that was never counted: the counts cannot be trusted
    return;
  }
  const unsigned shift = at % 2 * 4;
  const unsigned next = arrived ? count + 1 : count - 1;
  counters_[at / 2] =
      static_cast<std::uint8_t>((counters_[at / 2] & ~(0xFu << shift)) | next << shift);
}

void NameWatch::take_events(bool while_counting) {
  // Large enough for the events of a whole group commit (some 60 KiB for 256 copies), so that
  // one read mostly takes all there are.
  alignas(inotify_event) char buffer[64 * 1024];
  made_ = false;
  for (;;) {
    ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      lost_ = true;
      return;
    }
    // A read stops early only when no event is left: one more would have fitted.
    const bool emptied =
        static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & kEnds) {
        lost_ = true;
        return;
      }
      const bool arrived = (event->mask & kArrivals) != 0;
      if (event->len == 0) continue;
      const std::string dos = dos_name_of(event->name);
      if (dos.empty()) continue;
      ++changes_;
      if (while_counting && !arrived) continue;
      count(dos, arrived);
      if (lost_) return;
    }
    if (emptied) return;
  }
}

}  // namespace veldrano::platform
