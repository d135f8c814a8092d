// Another user of the inbound, or a power cut, at a chosen moment of one ticket's conversion:
// loaded with LD_PRELOAD into the program under test, it watches the calls below and acts once.
//
//   INTERFERE_TICKET  the ticket's name as the program opens it (the last path component,
//                     compared exactly), e.g. "PSNEWS01.TIC".
//   INTERFERE_ACTION  what happens, and when:
//     deliver   a mailer renames a newly received ticket into place: the file INTERFERE_SOURCE
//               is renamed onto the ticket's name once the program has opened the ticket for
//               reading, just before its next call that creates or opens a file for writing,
//               flushes (fsync, fdatasync, syncfs, sync), renames, links or removes one.
//     rewrite   the ticket is rewritten in place while it is read: as soon as the first read of
//               it has returned data, its content is replaced by the bytes of INTERFERE_SOURCE.
//     kill      the machine stops while the copy is written: SIGKILL as soon as the first write
//               has returned to a file opened for writing after the ticket was opened for reading.
//     break     a break request (SIGTERM) right after the first call that removes or renames
//               the ticket's name (as source or target) has returned.
//     fifo      another user swaps a FIFO in under the ticket's name just before the program
//               opens it for reading (after the program looked at it).
//   INTERFERE_SOURCE  the prepared file for deliver and rewrite (best kept outside the inbound).
//   INTERFERE_AT      deliver: at the Nth of those moments instead of the first, so that a sweep
//                     over N reaches every step of the run after the ticket's open.
//   INTERFERE_TARGET  deliver: the name delivered onto, when not the ticket's (a copy's name).
//
// Each action happens at most once. An unknown action or a failed delivery stops the process, so
// a test never passes on an intrusion that did not take place.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum Action { kNone, kDeliver, kRewrite, kKill, kBreak, kFifo };

static enum Action g_action = kNone;
static const char* g_ticket;
static const char* g_source;
static int g_ticket_read_open;  // the ticket has been opened for reading
static int g_ticket_fd = -1;    // its descriptor while open
static int g_done;
static unsigned char g_written_after[1024];  // descriptors opened for writing after that open
static long g_deliver_at = 1;                // the moment to deliver at, from 1
static long g_moments;                       // the moments to deliver at seen so far
static const char* g_target;                 // the name delivered onto

// The next definition of a wrapped call (libc's, or a sanitizer's), looked up once.
#define REAL(type, name)                               \
  ({                                                   \
    static __typeof__(type) real_;                     \
    if (!real_) real_ = (type)dlsym(RTLD_NEXT, #name); \
    real_;                                             \
  })

__attribute__((constructor)) static void interfere_start(void) {
  const char* action = getenv("INTERFERE_ACTION");
  g_ticket = getenv("INTERFERE_TICKET");
  g_source = getenv("INTERFERE_SOURCE");
  const char* at = getenv("INTERFERE_AT");
  if (at && atol(at) > 0) g_deliver_at = atol(at);
  g_target = getenv("INTERFERE_TARGET");
  if (!action || !g_ticket) return;
  if (strcmp(action, "deliver") == 0) {
    g_action = kDeliver;
  } else if (strcmp(action, "rewrite") == 0) {
    g_action = kRewrite;
  } else if (strcmp(action, "kill") == 0) {
    g_action = kKill;
  } else if (strcmp(action, "break") == 0) {
    g_action = kBreak;
  } else if (strcmp(action, "fifo") == 0) {
    g_action = kFifo;
  } else {
    fprintf(stderr, "interfere: unknown action %s\n", action);
    abort();
  }
  if ((g_action == kDeliver || g_action == kRewrite) && !g_source) {
    fprintf(stderr, "interfere: %s needs INTERFERE_SOURCE\n", action);
    abort();
  }
}

static int is_ticket(const char* path) {
  if (!path || !g_ticket) return 0;
  const char* slash = strrchr(path, '/');
  return strcmp(slash ? slash + 1 : path, g_ticket) == 0;
}

static int for_writing(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

static void deliver_now(void) {
  if (g_action != kDeliver || g_done || !g_ticket_read_open) return;
  if (++g_moments < g_deliver_at) return;
  g_done = 1;
  if (REAL(int (*)(const char*, const char*), rename)(g_source, g_target ? g_target : g_ticket) !=
      0) {
    perror("interfere: deliver");
    abort();
  }
}

static void rewrite_now(void) {
  g_done = 1;
  int from = REAL(int (*)(const char*, int, ...), open)(g_source, O_RDONLY);
  int to = REAL(int (*)(const char*, int, ...), open)(g_ticket, O_WRONLY | O_TRUNC);
  char buffer[4096];
  ssize_t length = 0;
  int ok = from >= 0 && to >= 0;
  while (ok &&
         (length = REAL(ssize_t(*)(int, void*, size_t), read)(from, buffer, sizeof buffer)) > 0) {
    ok = REAL(ssize_t(*)(int, const void*, size_t), write)(to, buffer, (size_t)length) == length;
  }
  if (!ok || length < 0) {
    perror("interfere: rewrite");
    abort();
  }
  REAL(int (*)(int), close)(from);
  REAL(int (*)(int), close)(to);
}

// Before an open: a write open is a moment to deliver at; a read open of the ticket one to swap
// a FIFO in at.
static void before_open(const char* path, int flags) {
  if (for_writing(flags)) deliver_now();
  if (g_action == kFifo && !g_done && !for_writing(flags) && is_ticket(path)) {
    g_done = 1;
    const char* fifo = ".interfere-fifo";
    if (mkfifo(fifo, 0600) != 0 ||
        REAL(int (*)(const char*, const char*), rename)(fifo, g_ticket)) {
      perror("interfere: fifo");
      abort();
    }
  }
}

// After an open: notes the ticket's read open and the descriptors opened for writing after it.
static int opened(const char* path, int flags, int fd) {
  if (fd < 0 || g_action == kNone) return fd;
  if (!for_writing(flags) && !(flags & (O_PATH | O_DIRECTORY)) && is_ticket(path)) {
    g_ticket_read_open = 1;
    g_ticket_fd = fd;
  } else if (for_writing(flags) && g_ticket_read_open && fd < (int)sizeof g_written_after) {
    g_written_after[fd] = 1;
  }
  return fd;
}

static ssize_t after_read(int fd, ssize_t result) {
  if (g_action == kRewrite && !g_done && fd == g_ticket_fd && result > 0) rewrite_now();
  return result;
}

static ssize_t after_write(int fd, ssize_t result) {
  if (g_action == kKill && result > 0 && fd >= 0 && fd < (int)sizeof g_written_after &&
      g_written_after[fd]) {
    kill(getpid(), SIGKILL);
  }
  return result;
}

// After a call that may remove or rename the ticket's name.
static int after_naming(int touches_ticket, int result) {
  if (g_action == kBreak && !g_done && touches_ticket && g_ticket_read_open) {
    g_done = 1;
    kill(getpid(), SIGTERM);
  }
  return result;
}

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

#define WRAP_OPEN(name)                                                                        \
  int name(const char* path, int flags, ...) {                                                 \
    va_list arguments;                                                                         \
    va_start(arguments, flags);                                                                \
    mode_t mode = mode_argument(flags, arguments);                                             \
    va_end(arguments);                                                                         \
    before_open(path, flags);                                                                  \
    return opened(path, flags, REAL(int (*)(const char*, int, ...), name)(path, flags, mode)); \
  }

#define WRAP_OPENAT(name)                                                                     \
  int name(int dirfd, const char* path, int flags, ...) {                                     \
    va_list arguments;                                                                        \
    va_start(arguments, flags);                                                               \
    mode_t mode = mode_argument(flags, arguments);                                            \
    va_end(arguments);                                                                        \
    before_open(path, flags);                                                                 \
    return opened(path, flags,                                                                \
                  REAL(int (*)(int, const char*, int, ...), name)(dirfd, path, flags, mode)); \
  }

WRAP_OPEN(open)
WRAP_OPEN(open64)
WRAP_OPENAT(openat)
WRAP_OPENAT(openat64)

// The forms _FORTIFY_SOURCE calls when the mode argument is known to be absent.
int __open_2(const char* path, int flags) {
  before_open(path, flags);
  return opened(path, flags, REAL(int (*)(const char*, int), __open_2)(path, flags));
}

int __open64_2(const char* path, int flags) {
  before_open(path, flags);
  return opened(path, flags, REAL(int (*)(const char*, int), __open64_2)(path, flags));
}

int __openat_2(int dirfd, const char* path, int flags) {
  before_open(path, flags);
  return opened(path, flags, REAL(int (*)(int, const char*, int), __openat_2)(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags) {
  before_open(path, flags);
  return opened(path, flags,
                REAL(int (*)(int, const char*, int), __openat64_2)(dirfd, path, flags));
}

int creat(const char* path, mode_t mode) {
  before_open(path, O_CREAT | O_WRONLY);
  return opened(path, O_CREAT | O_WRONLY, REAL(int (*)(const char*, mode_t), creat)(path, mode));
}

int creat64(const char* path, mode_t mode) {
  before_open(path, O_CREAT | O_WRONLY);
  return opened(path, O_CREAT | O_WRONLY, REAL(int (*)(const char*, mode_t), creat64)(path, mode));
}

int close(int fd) {
  if (fd == g_ticket_fd) g_ticket_fd = -1;
  if (fd >= 0 && fd < (int)sizeof g_written_after) g_written_after[fd] = 0;
  return REAL(int (*)(int), close)(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
  return after_read(fd, REAL(ssize_t(*)(int, void*, size_t), read)(fd, buffer, count));
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t buffer_size) {
  return after_read(
      fd, REAL(ssize_t(*)(int, void*, size_t, size_t), __read_chk)(fd, buffer, count, buffer_size));
}

ssize_t write(int fd, const void* buffer, size_t count) {
  return after_write(fd, REAL(ssize_t(*)(int, const void*, size_t), write)(fd, buffer, count));
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return after_write(
      fd, REAL(ssize_t(*)(int, const void*, size_t, off_t), pwrite)(fd, buffer, count, offset));
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  return after_write(
      fd, REAL(ssize_t(*)(int, const void*, size_t, off64_t), pwrite64)(fd, buffer, count, offset));
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
  return after_write(fd,
                     REAL(ssize_t(*)(int, const struct iovec*, int), writev)(fd, vector, count));
}

int fsync(int fd) {
  deliver_now();
  return REAL(int (*)(int), fsync)(fd);
}

int fdatasync(int fd) {
  deliver_now();
  return REAL(int (*)(int), fdatasync)(fd);
}

int syncfs(int fd) {
  deliver_now();
  return REAL(int (*)(int), syncfs)(fd);
}

void sync(void) {
  deliver_now();
  REAL(void (*)(void), sync)();
}

int unlink(const char* path) {
  deliver_now();
  return after_naming(is_ticket(path), REAL(int (*)(const char*), unlink)(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  deliver_now();
  return after_naming(is_ticket(path),
                      REAL(int (*)(int, const char*, int), unlinkat)(dirfd, path, flags));
}

int rename(const char* from, const char* to) {
  deliver_now();
  return after_naming(is_ticket(from) || is_ticket(to),
                      REAL(int (*)(const char*, const char*), rename)(from, to));
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  deliver_now();
  return after_naming(
      is_ticket(from) || is_ticket(to),
      REAL(int (*)(int, const char*, int, const char*), renameat)(from_dirfd, from, to_dirfd, to));
}

int renameat2(int from_dirfd, const char* from, int to_dirfd, const char* to, unsigned flags) {
  deliver_now();
  return after_naming(is_ticket(from) || is_ticket(to),
                      REAL(int (*)(int, const char*, int, const char*, unsigned), renameat2)(
                          from_dirfd, from, to_dirfd, to, flags));
}

int link(const char* from, const char* to) {
  deliver_now();
  return REAL(int (*)(const char*, const char*), link)(from, to);
}

int linkat(int from_dirfd, const char* from, int to_dirfd, const char* to, int flags) {
  deliver_now();
  return REAL(int (*)(int, const char*, int, const char*, int), linkat)(from_dirfd, from, to_dirfd,
                                                                        to, flags);
}
