#include "platform/directory_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/draft.hpp"
#include "platform/file_io.hpp"
#include "platform/process_context.hpp"

namespace veldrano::platform {

namespace {

bool group_writes(const struct stat& inbound) {
  return (inbound.st_mode & S_IWGRP) != 0;
}

// The mode that lets exactly those who may change the inbound open the lock file.
mode_t lock_mode(const struct stat& inbound) {
  return group_writes(inbound) ? 0660 : 0600;
}

std::string lock_path() {
  const std::string directory = current_directory();
  return directory.empty() ? kLockFileName : directory + "/" + kLockFileName;
}

// Who may run in the inbound: "the inbound's owner (ftn) or a member of its group (ftn)".
std::string who_may_run(const struct stat& inbound) {
  std::string who = "the inbound's owner (" + user_name(inbound.st_uid) + ")";
  if (group_writes(inbound))
    who += " or a member of its group (" + group_name(inbound.st_gid) + ")";
  return who;
}

// Why this user may not open the lock file, and how to mend it: the file is given to the
// inbound's owner and group unless it already is theirs.
std::string may_not_open(int error, const struct stat& inbound) {
  std::string problem = error_text(error) + "; run veldrano as " + who_may_run(inbound);
  struct stat file;
  if (::lstat(kLockFileName, &file) == 0 && file.st_uid == inbound.st_uid &&
      file.st_gid == inbound.st_gid && (file.st_mode & 07777) == lock_mode(inbound)) {
    return problem;
  }
  const std::string path = lock_path();
  const std::string mode = group_writes(inbound) ? "0660 " : "0600 ";
  return problem + ", or give the file to them: chown " + user_name(inbound.st_uid) + ":" +
         group_name(inbound.st_gid) + " " + path + " && chmod " + mode + path;
}

std::string cannot_open(int error, const struct stat& inbound) {
  switch (error) {
    case ELOOP:
      return "it is a symbolic link; remove it";
    case EISDIR:
      return "it is a directory; remove it";
    case ENXIO:
    case ENODEV:
      return "it is not a regular file; remove it";
    case EACCES:
    case EPERM:
      return may_not_open(error, inbound);
    default:
      return error_text(error);
  }
}

std::string cannot_make(int error, const struct stat& inbound) {
  switch (error) {
    case EACCES:
    case EPERM:
      return error_text(error) + "; it cannot be made: run veldrano as " + who_may_run(inbound);
    case EROFS:
      return error_text(error) + "; it cannot be made: a run needs an inbound it may write";
    default:
      return error_text(error) + "; it cannot be made";
  }
}

// Publishes a new lock file: a draft of the program's own, given the inbound's owner and group
// where this user can (only root gives a file another owner; a member of the inbound's group
// gives it the group) and the mode that lets them open it, takes the lock file's name, never
// replacing a file: renamed in one step where the file system can, else linked (the draft's own
// name then goes with the draft; the file has two names till then). 0 or the errno (EEXIST:
// another run made it first).
int make_lock_file(const struct stat& inbound) {
  int error = 0;
  Draft draft = Draft::create(AT_FDCWD, error, 0600, true);
  if (!draft) return error;
  const bool root = ::geteuid() == 0;
  const bool group_given =
      ::fchown(draft.fd(), root ? inbound.st_uid : static_cast<uid_t>(-1), inbound.st_gid) == 0;
  if (root && !group_given) return errno;
  if (::fchmod(draft.fd(), group_given ? lock_mode(inbound) : 0600) != 0) return errno;
  const char* name = draft.name().c_str();
  if (::renameat2(AT_FDCWD, name, AT_FDCWD, kLockFileName, RENAME_NOREPLACE) == 0) {
    draft.published();
    return 0;
  }
  if (!lacks_feature(errno)) return errno;
  if (::linkat(AT_FDCWD, name, AT_FDCWD, kLockFileName, 0) == 0) return 0;
  if (!cannot_link(errno)) return errno;
  // No link either (some FUSE file systems): made under its own name, never replacing a file.
  // Until it has its owner and mode another user's run may find it closed to it, and is refused.
  UniqueFd made(::open(kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made) return errno;
  const bool given =
      ::fchown(made.get(), root ? inbound.st_uid : static_cast<uid_t>(-1), inbound.st_gid) == 0;
  return ::fchmod(made.get(), given ? lock_mode(inbound) : 0600) == 0 ? 0 : errno;
}

// Opens the lock file, made first when missing, without following a link or waiting on a FIFO:
// empty, or what is wrong with it and how to mend it.
std::string open_lock_file(const struct stat& inbound, UniqueFd& lock) {
  // Made by another run meanwhile (EEXIST), or its draft removed by one (ENOENT): look again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    lock.reset(::open(kLockFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (lock) {
      struct stat file;
      if (::fstat(lock.get(), &file) != 0) return error_text(errno);
      return S_ISREG(file.st_mode) ? "" : "it is not a regular file; remove it";
    }
    if (errno != ENOENT) return cannot_open(errno, inbound);
    const int error = make_lock_file(inbound);
    if (error != 0 && error != EEXIST && error != ENOENT) return cannot_make(error, inbound);
  }
  return "it keeps coming and going while this run looks at it; run again";
}

// Removes the names of a draft's form that the file has besides the lock file's: a run that
// published it by a link and was killed, or could not remove its draft's name, left one.
void remove_draft_names_of(const struct stat& file) {
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir("."), ::closedir);
  if (!directory) return;
  while (const dirent* entry = ::readdir(directory.get())) {
    struct stat named;
    if (is_draft_name(entry->d_name) &&
        ::fstatat(AT_FDCWD, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == file.st_dev && named.st_ino == file.st_ino) {
      ::unlinkat(AT_FDCWD, entry->d_name, 0);
    }
  }
}

// An old lock file (0600) keeps the group out: the inbound's owner lets it in when the group
// may write the inbound. Should that fail, the file stays as it was.
void let_group_in(int fd, const struct stat& file, const struct stat& inbound) {
  if (group_writes(inbound) && ::geteuid() == inbound.st_uid && file.st_uid == inbound.st_uid &&
      file.st_gid == inbound.st_gid && (file.st_mode & 07777) == 0600) {
    ::fchmod(fd, 0660);
  }
}

// Under the lock, the lock file is made to have its one name (a draft's left beside it goes)
// and, where it still has the old mode, to let the group in: empty, or what is wrong with it.
std::string settle(int fd, const struct stat& inbound) {
  struct stat file;
  if (::fstat(fd, &file) != 0) return error_text(errno);
  if (file.st_nlink > 1) {
    remove_draft_names_of(file);
    if (::fstat(fd, &file) != 0) return error_text(errno);
  }
  if (file.st_nlink == 0) return "it was removed while this run took it; run again";
  if (file.st_nlink > 1) {
    return "it has " + std::to_string(file.st_nlink) + " names (hard links); remove it";
  }
  let_group_in(fd, file, inbound);
  return {};
}

}  // namespace

std::string lock_refusal() {
  struct stat inbound;
  if (::stat(".", &inbound) != 0)
    return "cannot take the lock " + lock_path() + ": " + error_text(errno);
  std::string problem;
  struct stat file;
  if (::lstat(kLockFileName, &file) != 0) {
    // Missing: the run makes it in the inbound.
    if (errno != ENOENT) {
      problem = cannot_open(errno, inbound);
    } else if (::faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
      problem = cannot_make(errno, inbound);
    }
  } else if (S_ISLNK(file.st_mode)) {
    problem = cannot_open(ELOOP, inbound);
  } else if (S_ISDIR(file.st_mode)) {
    problem = cannot_open(EISDIR, inbound);
  } else if (!S_ISREG(file.st_mode)) {
    problem = "it is not a regular file; remove it";
  } else if (::faccessat(AT_FDCWD, kLockFileName, R_OK | W_OK, AT_EACCESS) != 0) {
    problem = cannot_open(errno, inbound);
  }
  return problem.empty() ? problem : "cannot take the lock " + lock_path() + ": " + problem;
}

DirectoryLock::DirectoryLock(bool (*give_up)(), void (*waiting)()) {
  struct stat inbound;
  std::string problem =
      ::stat(".", &inbound) == 0 ? open_lock_file(inbound, fd_) : error_text(errno);
  if (problem.empty()) problem = wait_for_lock(give_up, waiting);
  if (problem.empty() && !gave_up_) problem = settle(fd_.get(), inbound);
  if (problem.empty()) return;
  fd_.reset();
  refusal_ = "cannot take the lock " + lock_path() + ": " + problem;
}

std::string DirectoryLock::wait_for_lock(bool (*give_up)(), void (*waiting)()) {
  const auto asked = std::chrono::steady_clock::now();
  // Polling keeps the wait open to a break request, which a blocking flock would not see.
  for (bool told = false; ::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0;
       waited_ = std::chrono::steady_clock::now() - asked) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return error_text(errno) + "; the inbound's file system cannot lock files";
    }
    if (give_up()) {
      gave_up_ = true;
      return {};
    }
    if (!told && errno == EWOULDBLOCK) {
      waiting();
      told = true;
    }
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
  return {};
}

}  // namespace veldrano::platform
