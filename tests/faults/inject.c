// A fault-injection shim, loaded with LD_PRELOAD into the program under test. It wraps the file
// calls below, counts those that reach the working directory, and makes one of them fail.
//
//   INJECT_CALL        which calls count: "any" (the default), or a comma-separated list of
//                      names. A family name (open, read, write, fsync, fdatasync, close, unlink,
//                      rename, link, ftruncate) stands for every form of that call (open also
//                      covers open64, openat, openat64, creat and the fortified forms, read also
//                      pread, fsync also syncfs and sync); any other wrapped name (openat,
//                      renameat2, ...) stands for that form only. renameat2_noreplace and
//                      renameat2_exchange stand for the renameat2 calls with that flag.
//   INJECT_N           the counted call to fail, from 1; none when unset or 0. A comma-separated
//                      list ("5,8") names several calls, up to eight.
//   INJECT_ERRNO       the errno it fails with: a name (ENOSPC, EIO, EACCES, EROFS, EMFILE, ...)
//                      or a number; EIO by default. An unknown name stops the process.
//   INJECT_PERSIST     when 1, every counted call from the (first) nth on fails (a disk that stays
//                      full).
//   INJECT_ALWAYS      "name:ERRNO": every call of that name or family fails with that errno and
//                      is not counted (a file system that lacks a feature, say renameat2:EINVAL);
//                      up to four, comma-separated ("renameat2_noreplace:EINVAL,link:EPERM").
//   INJECT_KILL        when 1, the nth call does not fail: it is carried out, and then the process
//                      is killed with SIGKILL (a crash right after that call).
//   INJECT_DELAY_MS    every counted call waits this many milliseconds before it runs (a slow
//                      disk: with INJECT_CALL=fdatasync, a slow flush).
//   INJECT_TRACE       when 1, each counted call is written to standard error with its number.
//   INJECT_COUNT_FILE  a file that always holds the number of calls counted so far, so that it is
//                      right however the process ends.
//
// A call counts when it reaches the working directory the process started in: a path that is
// relative (and does not climb out with "..") or lies below it, a directory descriptor or a file
// descriptor (3 or above) whose file lies there. Calls made before the constructor has run (the
// loader's own) never count. A failed call does nothing, except close, which releases the
// descriptor as Linux always does and then reports the error.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum Family {
  kOpen,
  kRead,
  kWrite,
  kFsync,
  kFdatasync,
  kClose,
  kUnlink,
  kRename,
  kLink,
  kFtruncate
};

static const char* const kFamilyNames[] = {"open",  "read",   "write",  "fsync", "fdatasync",
                                           "close", "unlink", "rename", "link",  "ftruncate"};

static int g_ready;
static char g_cwd[PATH_MAX];
static size_t g_cwd_length;
static const char* g_chosen = "any";
static long g_targets[8];  // the calls to fail, 0 for none
static long g_target;      // the first of them
static int g_errno = EIO;
static int g_persist;
static long g_counted;
static int g_count_fd = -1;
static struct {
  char name[64];
  int error;
} g_always[4];  // INJECT_ALWAYS, an empty name after the last
static int g_kill;
static __thread int g_refusal;     // the errno of the call being refused, in this thread
static __thread int g_kill_after;  // the call being made is the one to kill the process after
static pthread_mutex_t g_count_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_trace;
static long g_delay_ms;

// The next definition of a wrapped call (libc's, or a sanitizer's), looked up once.
#define REAL(type, name)                               \
  ({                                                   \
    static __typeof__(type) real_;                     \
    if (!real_) real_ = (type)dlsym(RTLD_NEXT, #name); \
    real_;                                             \
  })

static const struct {
  const char* name;
  int value;
} kErrnos[] = {
    {"ENOSPC", ENOSPC},         {"EIO", EIO},
    {"EACCES", EACCES},         {"EROFS", EROFS},
    {"EMFILE", EMFILE},         {"ENFILE", ENFILE},
    {"EDQUOT", EDQUOT},         {"EFBIG", EFBIG},
    {"EPERM", EPERM},           {"ENOENT", ENOENT},
    {"EBUSY", EBUSY},           {"EINTR", EINTR},
    {"ENOMEM", ENOMEM},         {"EEXIST", EEXIST},
    {"EXDEV", EXDEV},           {"EAGAIN", EAGAIN},
    {"ETXTBSY", ETXTBSY},       {"ENAMETOOLONG", ENAMETOOLONG},
    {"ENOTDIR", ENOTDIR},       {"EISDIR", EISDIR},
    {"EINVAL", EINVAL},         {"ENOSYS", ENOSYS},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ESTALE", ESTALE},
    {"EMLINK", EMLINK},         {"ENOTEMPTY", ENOTEMPTY},
};

static int errno_of(const char* text) {
  for (size_t i = 0; i < sizeof kErrnos / sizeof kErrnos[0]; ++i) {
    if (strcmp(kErrnos[i].name, text) == 0) return kErrnos[i].value;
  }
  int value = atoi(text);
  if (value <= 0) {
    fprintf(stderr, "inject: unknown errno %s\n", text);
    abort();
  }
  return value;
}

static void write_count(void) {
  if (g_count_fd < 0) return;
  // Under the lock, the count as it stands: it only grows, so overwriting from the start always
  // leaves the whole number, also when several threads make calls.
  pthread_mutex_lock(&g_count_lock);
  char text[32];
  int length = snprintf(text, sizeof text, "%ld\n", __atomic_load_n(&g_counted, __ATOMIC_SEQ_CST));
  if (pwrite(g_count_fd, text, (size_t)length, 0) != length) abort();
  pthread_mutex_unlock(&g_count_lock);
}

__attribute__((constructor)) static void inject_start(void) {
  if (!getcwd(g_cwd, sizeof g_cwd)) return;
  g_cwd_length = strlen(g_cwd);
  const char* chosen = getenv("INJECT_CALL");
  if (chosen && *chosen) g_chosen = chosen;
  const char* target = getenv("INJECT_N");
  for (size_t i = 0; target && i < sizeof g_targets / sizeof g_targets[0]; ++i) {
    char* end;
    g_targets[i] = strtol(target, &end, 10);
    target = *end == ',' ? end + 1 : NULL;
  }
  g_target = g_targets[0];
  const char* error = getenv("INJECT_ERRNO");
  if (error) g_errno = errno_of(error);
  const char* persist = getenv("INJECT_PERSIST");
  g_persist = persist && strcmp(persist, "1") == 0;
  const char* delay = getenv("INJECT_DELAY_MS");
  if (delay) g_delay_ms = atol(delay);
  const char* trace = getenv("INJECT_TRACE");
  g_trace = trace && strcmp(trace, "1") == 0;
  const char* kill_after = getenv("INJECT_KILL");
  g_kill = kill_after && strcmp(kill_after, "1") == 0;
  const char* always = getenv("INJECT_ALWAYS");
  for (size_t i = 0; always && *always && i < sizeof g_always / sizeof g_always[0]; ++i) {
    char refusal[32];
    if (sscanf(always, "%63[^:,]:%31[^,]", g_always[i].name, refusal) != 2) {
      fprintf(stderr, "inject: INJECT_ALWAYS wants name:ERRNO, not %s\n", always);
      abort();
    }
    g_always[i].error = errno_of(refusal);
    always += strcspn(always, ",");
    if (*always == ',') ++always;
  }
  const char* count_file = getenv("INJECT_COUNT_FILE");
  if (count_file) {
    int fd = REAL(int (*)(const char*, int, ...), open)(
        count_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) abort();
    // Kept out of the way of the low descriptors the program may expect to be free.
    g_count_fd = fcntl(fd, F_DUPFD_CLOEXEC, 900);
    REAL(int (*)(int), close)(fd);
    if (g_count_fd < 0) abort();
    write_count();
  }
  g_ready = 1;
}

static int below_cwd(const char* path) {
  if (strncmp(path, g_cwd, g_cwd_length) != 0) return 0;
  return path[g_cwd_length] == '\0' || path[g_cwd_length] == '/' || g_cwd_length == 1;
}

static int climbs_out(const char* path) {
  return strncmp(path, "..", 2) == 0 && (path[2] == '\0' || path[2] == '/');
}

static int fd_inside(int fd) {
  if (fd < 3) return 0;
  char link[64], target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  return below_cwd(target);
}

static int path_inside(int dirfd, const char* path) {
  if (!path) return 0;
  if (path[0] == '/') return below_cwd(path);
  if (climbs_out(path)) return 0;
  return dirfd == AT_FDCWD || fd_inside(dirfd);
}

// Whether the list item of that length is the name.
static int names(const char* item, size_t length, const char* name) {
  return name && strlen(name) == length && strncmp(item, name, length) == 0;
}

// Whether a comma-separated list names the call, by its own name, its form (renameat2 with a
// flag) or its family.
static int listed(const char* list, const char* name, const char* form, enum Family family) {
  if (strcmp(list, "any") == 0) return 1;
  for (const char* item = list; *item;) {
    size_t length = strcspn(item, ",");
    if (names(item, length, name) || names(item, length, form) ||
        names(item, length, kFamilyNames[family])) {
      return 1;
    }
    item += length;
    if (*item == ',') ++item;
  }
  return 0;
}

// Counts the call when it is chosen and reaches the working directory; true when it is to fail,
// with g_refusal set to its errno. The call to kill the process after is carried out instead,
// with g_kill_after set.
static int fails_as(const char* name, const char* form, enum Family family, int inside) {
  if (!g_ready || !inside) return 0;
  for (size_t i = 0; i < sizeof g_always / sizeof g_always[0] && g_always[i].name[0]; ++i) {
    if (listed(g_always[i].name, name, form, family)) {
      g_refusal = g_always[i].error;
      return 1;
    }
  }
  if (!listed(g_chosen, name, form, family)) return 0;
  long n = __atomic_add_fetch(&g_counted, 1, __ATOMIC_SEQ_CST);
  write_count();
  g_refusal = g_errno;
  int failing = g_target > 0 && g_persist && n >= g_target;
  for (size_t i = 0; i < sizeof g_targets / sizeof g_targets[0]; ++i) failing |= n == g_targets[i];
  if (g_delay_ms > 0) {
    int saved = errno;
    struct timespec pause = {g_delay_ms / 1000, g_delay_ms % 1000 * 1000000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    errno = saved;
  }
  if (g_trace) {
    char line[96];
    int length = snprintf(line, sizeof line, "inject: %ld %s%s\n", n, form ? form : name,
                          failing ? (g_kill ? " (then killed)" : " (refused)") : "");
    if (length > 0) REAL(ssize_t(*)(int, const void*, size_t), write)(2, line, (size_t)length);
  }
  if (failing && g_kill) {
    g_kill_after = 1;
    return 0;
  }
  return failing;
}

static int fails(const char* name, enum Family family, int inside) {
  return fails_as(name, NULL, family, inside);
}

// After a wrapped call has been carried out: the crash, when it was the one to kill after.
static void after_call(void) {
  if (g_kill_after) kill(getpid(), SIGKILL);
}

// The result of a call carried out, after after_call().
#define DONE(call)                     \
  ({                                   \
    __typeof__(call) result_ = (call); \
    after_call();                      \
    result_;                           \
  })

static int refuse(void) {
  errno = g_refusal;
  return -1;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

#define WRAP_OPEN(name)                                                         \
  int name(const char* path, int flags, ...) {                                  \
    va_list arguments;                                                          \
    va_start(arguments, flags);                                                 \
    mode_t mode = mode_argument(flags, arguments);                              \
    va_end(arguments);                                                          \
    if (fails(#name, kOpen, path_inside(AT_FDCWD, path))) return refuse();      \
    return DONE(REAL(int (*)(const char*, int, ...), name)(path, flags, mode)); \
  }

#define WRAP_OPENAT(name)                                                                   \
  int name(int dirfd, const char* path, int flags, ...) {                                   \
    va_list arguments;                                                                      \
    va_start(arguments, flags);                                                             \
    mode_t mode = mode_argument(flags, arguments);                                          \
    va_end(arguments);                                                                      \
    if (fails(#name, kOpen, path_inside(dirfd, path))) return refuse();                     \
    return DONE(REAL(int (*)(int, const char*, int, ...), name)(dirfd, path, flags, mode)); \
  }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

// The forms _FORTIFY_SOURCE calls when the mode argument is known to be absent.
int __open_2(const char* path, int flags) {
  if (fails("__open_2", kOpen, path_inside(AT_FDCWD, path))) return refuse();
  return DONE(REAL(int (*)(const char*, int), __open_2)(path, flags));
}

int __open64_2(const char* path, int flags) {
  if (fails("__open64_2", kOpen, path_inside(AT_FDCWD, path))) return refuse();
  return DONE(REAL(int (*)(const char*, int), __open64_2)(path, flags));
}

int __openat_2(int dirfd, const char* path, int flags) {
  if (fails("__openat_2", kOpen, path_inside(dirfd, path))) return refuse();
  return DONE(REAL(int (*)(int, const char*, int), __openat_2)(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags) {
  if (fails("__openat64_2", kOpen, path_inside(dirfd, path))) return refuse();
  return DONE(REAL(int (*)(int, const char*, int), __openat64_2)(dirfd, path, flags));
}

int creat(const char* path, mode_t mode) {
  if (fails("creat", kOpen, path_inside(AT_FDCWD, path))) return refuse();
  return DONE(REAL(int (*)(const char*, mode_t), creat)(path, mode));
}

int creat64(const char* path, mode_t mode) {
  if (fails("creat64", kOpen, path_inside(AT_FDCWD, path))) return refuse();
  return DONE(REAL(int (*)(const char*, mode_t), creat64)(path, mode));
}

ssize_t read(int fd, void* buffer, size_t count) {
  if (fails("read", kRead, fd_inside(fd))) return refuse();
  return DONE(REAL(ssize_t(*)(int, void*, size_t), read)(fd, buffer, count));
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
  if (fails("__read_chk", kRead, fd_inside(fd))) return refuse();
  return DONE(
      REAL(ssize_t(*)(int, void*, size_t, size_t), __read_chk)(fd, buffer, count, buffer_size));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (fails("pread", kRead, fd_inside(fd))) return refuse();
  return DONE(REAL(ssize_t(*)(int, void*, size_t, off_t), pread)(fd, buffer, count, offset));
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  if (fails("pread64", kRead, fd_inside(fd))) return refuse();
  return DONE(REAL(ssize_t(*)(int, void*, size_t, off64_t), pread64)(fd, buffer, count, offset));
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (fails("write", kWrite, fd_inside(fd))) return refuse();
  return DONE(REAL(ssize_t(*)(int, const void*, size_t), write)(fd, buffer, count));
}

int syncfs(int fd) {
  if (fails("syncfs", kFsync, fd_inside(fd))) return refuse();
  return DONE(REAL(int (*)(int), syncfs)(fd));
}

// Flushes every file system: counted wherever the process works.
void sync(void) {
  if (fails("sync", kFsync, 1)) return;
  REAL(void (*)(void), sync)();
  after_call();
}

int fsync(int fd) {
  if (fails("fsync", kFsync, fd_inside(fd))) return refuse();
  return DONE(REAL(int (*)(int), fsync)(fd));
}

int fdatasync(int fd) {
  if (fails("fdatasync", kFdatasync, fd_inside(fd))) return refuse();
  return DONE(REAL(int (*)(int), fdatasync)(fd));
}

int close(int fd) {
  int failing = fails("close", kClose, fd_inside(fd));
  int result = REAL(int (*)(int), close)(fd);
  after_call();
  return failing ? refuse() : result;
}

int unlink(const char* path) {
  if (fails("unlink", kUnlink, path_inside(AT_FDCWD, path))) return refuse();
  return DONE(REAL(int (*)(const char*), unlink)(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  if (fails("unlinkat", kUnlink, path_inside(dirfd, path))) return refuse();
  return DONE(REAL(int (*)(int, const char*, int), unlinkat)(dirfd, path, flags));
}

int rename(const char* from, const char* to) {
  int inside = path_inside(AT_FDCWD, from) || path_inside(AT_FDCWD, to);
  if (fails("rename", kRename, inside)) return refuse();
  return DONE(REAL(int (*)(const char*, const char*), rename)(from, to));
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  int inside = path_inside(from_dirfd, from) || path_inside(to_dirfd, to);
  if (fails("renameat", kRename, inside)) return refuse();
  return DONE(
      REAL(int (*)(int, const char*, int, const char*), renameat)(from_dirfd, from, to_dirfd, to));
}

int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned flags) {
  int inside = path_inside(from_dirfd, from) || path_inside(to_dirfd, to);
  const char* form = (flags & RENAME_EXCHANGE)    ? "renameat2_exchange"
                     : (flags & RENAME_NOREPLACE) ? "renameat2_noreplace"
                                                  : NULL;
  if (fails_as("renameat2", form, kRename, inside)) return refuse();
  return DONE(REAL(int (*)(int, const char*, int, const char*, unsigned), renameat2)(
      from_dirfd, from, to_dirfd, to, flags));
}

int link(const char* from, const char* to) {
  int inside = path_inside(AT_FDCWD, from) || path_inside(AT_FDCWD, to);
  if (fails("link", kLink, inside)) return refuse();
  return DONE(REAL(int (*)(const char*, const char*), link)(from, to));
}

int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  int inside = path_inside(from_dirfd, from) || path_inside(to_dirfd, to);
  if (fails("linkat", kLink, inside)) return refuse();
  return DONE(REAL(int (*)(int, const char*, int, const char*, int), linkat)(from_dirfd, from,
                                                                             to_dirfd, to, flags));
}

int ftruncate(int fd, off_t length) {
  if (fails("ftruncate", kFtruncate, fd_inside(fd))) return refuse();
  return DONE(REAL(int (*)(int, off_t), ftruncate)(fd, length));
}

int ftruncate64(int fd, off64_t length) {
  if (fails("ftruncate64", kFtruncate, fd_inside(fd))) return refuse();
  return DONE(REAL(int (*)(int, off64_t), ftruncate64)(fd, length));
}
