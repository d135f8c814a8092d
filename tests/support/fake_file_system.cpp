#include "support/fake_file_system.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace veldrano::testing {

namespace {

dev_t next_device = 0xfa4e;
constexpr ino_t kDirectory = 1;
constexpr long kSeconds = 1'700'000'000;  // where the clock starts

}  // namespace

FakeFileSystem* FakeFileSystem::current = nullptr;

FakeFileSystem::FakeFileSystem() : system_(platform::system_calls), device_(next_device++) {
  if (current) throw std::logic_error("one fake file system at a time");
  current = this;
  inodes_[kDirectory] = Inode{.directory = true, .mode = S_IFDIR | 0755};
  platform::system_calls = calls();
}

FakeFileSystem::~FakeFileSystem() {
  platform::system_calls = system_;
  current = nullptr;
}

// Each call goes to the fake when its descriptors are the fake's, else to the system.
platform::SystemCalls FakeFileSystem::calls() {
  return {
      .openat =
          [](int directory_fd, const char* name, int flags, mode_t mode) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(directory_fd))
              return fake.system_.openat(directory_fd, name, flags, mode);
            if ((flags & O_TMPFILE) == O_TMPFILE) {
              return static_cast<int>(fake.make(Call(Kind::kOpenWithoutName), [&](int&) -> long {
                return fake.new_fd(fake.new_file(mode));
              }));
            }
            return static_cast<int>(fake.make(Call(Kind::kOpen, name), [&](int& error) -> long {
              if (std::strcmp(name, ".") == 0) return fake.new_fd(kDirectory);
              if (ino_t inode = fake.inode_of(name)) {
                if ((flags & O_CREAT) && (flags & O_EXCL)) return error = EEXIST;
                if ((flags & O_DIRECTORY) && !fake.inodes_[inode].directory) return error = ENOTDIR;
                return fake.new_fd(inode);
              }
              if (!(flags & O_CREAT)) return error = ENOENT;
              const ino_t inode = fake.new_file(mode);
              fake.apply({{name, inode}});
              return fake.new_fd(inode);
            }));
          },
      .close =
          [](int fd) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.close(fd);
            return static_cast<int>(fake.make(Call(Kind::kClose), [&](int&) -> long {
              fake.open_.erase(fd);
              return 0;
            }));
          },
      .fstat =
          [](int fd, struct stat* status) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.fstat(fd, status);
            return static_cast<int>(fake.make(Call(Kind::kStat), [&](int&) -> long {
              fake.fill(fake.open_.at(fd), status);
              return 0;
            }));
          },
      .fstatat =
          [](int directory_fd, const char* name, struct stat* status, int flags) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(directory_fd))
              return fake.system_.fstatat(directory_fd, name, status, flags);
            return static_cast<int>(fake.make(Call(Kind::kStat, name), [&](int& error) -> long {
              const ino_t inode = fake.inode_of(name);
              if (!inode) return error = ENOENT;
              fake.fill(inode, status);
              return 0;
            }));
          },
      .pread =
          [](int fd, void* data, std::size_t size, off_t offset) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.pread(fd, data, size, offset);
            return static_cast<ssize_t>(fake.make(Call(Kind::kRead), [&](int&) -> long {
              const std::string& bytes = fake.inodes_[fake.open_.at(fd)].data;
              const auto from = std::min(bytes.size(), static_cast<std::size_t>(offset));
              const std::size_t count = std::min(size, bytes.size() - from);
              std::memcpy(data, bytes.data() + from, count);
              return static_cast<long>(count);
            }));
          },
      .fdatasync =
          [](int fd) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.fdatasync(fd);
            return static_cast<int>(fake.make(Call(Kind::kDataSync), [&](int&) -> long {
              Inode& inode = fake.inodes_[fake.open_.at(fd)];
              inode.durable = inode.data;
              return 0;
            }));
          },
      .fsync =
          [](int fd) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.fsync(fd);
            const ino_t inode = fake.open_.at(fd);
            return static_cast<int>(
                fake.make(Call(Kind::kSync, {}, {}, inode == kDirectory), [&](int&) -> long {
                  if (inode == kDirectory) {
                    fake.durable_entries_ = fake.entries_;
                    fake.waiting_.clear();
                  } else {
                    fake.inodes_[inode].durable = fake.inodes_[inode].data;
                  }
                  return 0;
                }));
          },
      .sync_file_range =
          [](int fd, off_t offset, off_t size, unsigned flags) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(fd)) return fake.system_.sync_file_range(fd, offset, size, flags);
            // A writeout started is not a flush: nothing becomes durable by it.
            return static_cast<int>(
                fake.make(Call(Kind::kWriteOut), [](int&) -> long { return 0; }));
          },
      .renameat =
          [](int from_fd, const char* from, int to_fd, const char* to) {
            return platform::system_calls.renameat2(from_fd, from, to_fd, to, 0);
          },
      .renameat2 =
          [](int from_fd, const char* from, int to_fd, const char* to, unsigned flags) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(from_fd) && !fake.ours(to_fd))
              return fake.system_.renameat2(from_fd, from, to_fd, to, flags);
            const Kind kind = (flags & RENAME_EXCHANGE)    ? Kind::kExchange
                              : (flags & RENAME_NOREPLACE) ? Kind::kRenameNoReplace
                                                           : Kind::kRename;
            return static_cast<int>(fake.make(Call(kind, from, to), [&](int& error) -> long {
              if (!fake.ours(from_fd) || !fake.ours(to_fd)) return error = EXDEV;
              return error = fake.rename(from, to, flags);
            }));
          },
      .linkat =
          [](int from_fd, const char* from, int to_fd, const char* to, int flags) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(from_fd) && !fake.ours(to_fd))
              return fake.system_.linkat(from_fd, from, to_fd, to, flags);
            return static_cast<int>(fake.make(Call(Kind::kLink, from, to), [&](int& error) -> long {
              if (!fake.ours(to_fd)) return error = EXDEV;
              const ino_t inode = fake.linked(from_fd, from, flags);
              if (!inode) return error = fake.ours(from_fd) || flags ? ENOENT : EXDEV;
              if (fake.inode_of(to)) return error = EEXIST;
              fake.inodes_[inode].changed = fake.tick();
              fake.apply({{to, inode}});
              return 0;
            }));
          },
      .unlinkat =
          [](int directory_fd, const char* name, int flags) {
            FakeFileSystem& fake = *current;
            if (!fake.ours(directory_fd)) return fake.system_.unlinkat(directory_fd, name, flags);
            return static_cast<int>(fake.make(Call(Kind::kUnlink, name), [&](int& error) -> long {
              const ino_t inode = fake.inode_of(name);
              if (!inode) return error = ENOENT;
              if (fake.inodes_[inode].directory) return error = EISDIR;
              fake.inodes_[inode].changed = fake.tick();
              fake.apply({{name, 0}});
              return 0;
            }));
          },
  };
}

template <typename Step>
long FakeFileSystem::make(Call call, Step step) {
  std::lock_guard lock(mutex_);
  int error = refuse ? refuse(call) : 0;
  long result = error == 0 ? step(error) : -1;
  call.error = error;
  if (told) told(call);
  errno = error;
  return error == 0 ? result : -1;
}

// 0 or the errno, as a step gives it.
int FakeFileSystem::rename(const std::string& from, const std::string& to, unsigned flags) {
  const ino_t moving = inode_of(from);
  if (!moving) return ENOENT;
  const ino_t there = inode_of(to);
  if (flags & ~(RENAME_EXCHANGE | RENAME_NOREPLACE)) return EINVAL;
  if (flags & RENAME_EXCHANGE) {
    if (!there) return ENOENT;
    const timespec now = tick();
    inodes_[moving].changed = inodes_[there].changed = now;
    apply({{from, there}, {to, moving}});
    return 0;
  }
  if (there && (flags & RENAME_NOREPLACE)) return EEXIST;
  if (there == moving) return 0;  // two names of one file: nothing is done
  const timespec now = tick();
  inodes_[moving].changed = now;
  if (there) inodes_[there].changed = now;
  apply({{from, 0}, {to, moving}});
  return 0;
}

ino_t FakeFileSystem::inode_of(const std::string& name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? 0 : found->second;
}

int FakeFileSystem::new_fd(ino_t inode) {
  open_[next_fd_] = inode;
  return next_fd_++;
}

ino_t FakeFileSystem::new_file(mode_t mode) {
  const ino_t inode = next_inode_++;
  const timespec now = tick();
  inodes_[inode] = Inode{.mode = S_IFREG | (mode & 07777), .modified = now, .changed = now};
  return inode;
}

ino_t FakeFileSystem::linked(int from_fd, const char* from, int flags) const {
  if (flags & AT_EMPTY_PATH) {
    const auto found = open_.find(from_fd);
    return *from == '\0' && found != open_.end() ? found->second : 0;
  }
  if (!ours(from_fd)) {
    constexpr std::string_view kProc = "/proc/self/fd/";
    const std::string_view path = from;
    if (!(flags & AT_SYMLINK_FOLLOW) || !path.starts_with(kProc)) return 0;
    const auto found = open_.find(std::atoi(path.substr(kProc.size()).data()));
    return found == open_.end() ? 0 : found->second;
  }
  return inode_of(from);
}

void FakeFileSystem::fill(ino_t inode, struct stat* status) const {
  const Inode& file = inodes_.at(inode);
  *status = {};
  status->st_dev = device_;
  status->st_ino = inode;
  status->st_mode = file.mode;
  status->st_nlink = static_cast<nlink_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const auto& entry) { return entry.second == inode; }));
  status->st_uid = ::geteuid();
  status->st_gid = ::getegid();
  status->st_size = static_cast<off_t>(file.data.size());
  status->st_mtim = file.modified;
  status->st_ctim = file.changed;
}

timespec FakeFileSystem::tick() {
  ++clock_;
  return {kSeconds + clock_ / 1'000'000'000, clock_ % 1'000'000'000};
}

void FakeFileSystem::apply(const Change& change) {
  for (const auto& [name, inode] : change) {
    if (inode) {
      entries_[name] = inode;
    } else {
      entries_.erase(name);
    }
  }
  waiting_.push_back(change);
}

int FakeFileSystem::open_directory() {
  std::lock_guard lock(mutex_);
  return new_fd(kDirectory);
}

void FakeFileSystem::put(const std::string& name, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const ino_t inode = next_inode_++;
  const timespec now = tick();
  inodes_[inode] = Inode{.data = std::string(bytes),
                         .durable = std::string(bytes),
                         .mode = S_IFREG | 0644,
                         .modified = now,
                         .changed = now};
  entries_[name] = durable_entries_[name] = inode;
}

void FakeFileSystem::write(int fd, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  Inode& file = inodes_.at(open_.at(fd));
  file.data += bytes;
  file.modified = file.changed = tick();
}

void FakeFileSystem::edit(const std::string& name, std::string_view bytes,
                          const timespec& modified) {
  std::lock_guard lock(mutex_);
  Inode& file = inodes_.at(entries_.at(name));
  file.data = bytes;
  file.modified = modified;
  file.changed = tick();
}

std::optional<struct stat> FakeFileSystem::status(const std::string& name) {
  std::lock_guard lock(mutex_);
  const ino_t inode = inode_of(name);
  if (!inode) return std::nullopt;
  struct stat status;
  fill(inode, &status);
  return status;
}

FakeFileSystem::Files FakeFileSystem::files() {
  std::lock_guard lock(mutex_);
  Files files;
  for (const auto& [name, inode] : entries_)
    if (!inodes_[inode].directory) files[name] = inodes_[inode].data;
  return files;
}

std::set<FakeFileSystem::Files> FakeFileSystem::cut() {
  std::lock_guard lock(mutex_);
  if (waiting_.size() > 20) throw std::length_error("too many changes wait to be cut");
  std::set<Files> images;
  for (unsigned long kept = 0; kept < (1ul << waiting_.size()); ++kept) {
    std::map<std::string, ino_t> entries = durable_entries_;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      if (!(kept & (1ul << i))) continue;
      for (const auto& [name, inode] : waiting_[i]) {
        if (inode) {
          entries[name] = inode;
        } else {
          entries.erase(name);
        }
      }
    }
    Files image;
    for (const auto& [name, inode] : entries)
      if (!inodes_[inode].directory) image[name] = inodes_[inode].durable;
    images.insert(std::move(image));
  }
  return images;
}

}  // namespace veldrano::testing
