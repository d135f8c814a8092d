/* The file work of a conversion run and nothing else, as the yardstick for the whole-run
 * benchmark: list the working directory for PS*.TIC names, then for each ticket read it whole,
 * write the same bytes under its PC name and delete the input. Names match without regard to
 * case; the copy is created under the upper-cased name.
 *   floor                   the plain floor: each copy created under its name, no flush at all
 *   floor --durable         the durable floor: each copy and then the directory flushed (fsync)
 *                           before its input goes, as a durable conversion of each ticket alone
 *                           must
 *   floor --safe            the safe floor: veldrano's safe steps without its logic. Each copy is
 *                           written as a hidden draft; in groups of up to 256 copies or 250 ms,
 *                           the drafts are renamed onto their PC names (never replacing one),
 *                           then each input is moved aside to a hidden name, looked at and
 *                           unlinked, on up to 16 threads for groups of 32 and more
 *   floor --safe --durable  the same, made durable as veldrano does: each draft's writeout
 *                           started when written, the group's drafts flushed (fdatasync, on up to
 *                           16 threads for groups of 32 and more) before the renames, the
 *                           directory flushed once before the inputs go
 *   floor --limit           the durable floor as fast as this machine allows: per group, the
 *                           drafts written (each one's writeout started), flushed on up to 16
 *                           threads, renamed, the directory flushed once, and the inputs
 *                           unlinked on up to 16 threads
 *   ... --tmpfile           with --safe or --limit: each draft is a file without a name
 *                           (O_TMPFILE) in the directory, linked under its PC name at the commit
 *                           (linkat, which refuses a taken name as the no-replace rename does)
 *                           instead of renamed onto it: one entry a copy instead of two
 * Written in C so that its start carries no C++ run-time library. */

#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  chunk = 65536,
  /* veldrano's group commit: a group is committed before a copy joins one that holds
   * group_copies copies or that began group_ms milliseconds ago. */
  group_copies = 256,
  group_ms = 250,
  /* veldrano's flushes and removals: one worker for each flushes_per_worker or
   * removals_per_worker, at most most_workers. */
  flushes_per_worker = 16,
  removals_per_worker = 16,
  most_workers = 16,
};

static _Noreturn void fail(const char* what, const char* name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static void* grow(void* block, size_t size) {
  void* grown = realloc(block, size);
  if (grown == NULL) {
    fputs("floor: out of memory\n", stderr);
    exit(1);
  }
  return grown;
}

static char upper(char c) {
  return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static bool is_ticket(const char* name) {
  const size_t size = strlen(name);
  if (size < 6) return false;
  const char* tail = name + size - 4;
  return upper(name[0]) == 'P' && upper(name[1]) == 'S' && tail[0] == '.' &&
         upper(tail[1]) == 'T' && upper(tail[2]) == 'I' && upper(tail[3]) == 'C';
}

static int by_bytes(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

struct names {
  char** name;
  size_t count;
};

/* All names first, sorted as the listing is, so the loop never changes a directory it reads. */
static struct names list_tickets(void) {
  DIR* dir = opendir(".");
  if (dir == NULL) fail("cannot open", ".");
  struct names names = {NULL, 0};
  size_t capacity = 0;
  errno = 0;
  for (const struct dirent* entry; (entry = readdir(dir)) != NULL; errno = 0) {
    if (!is_ticket(entry->d_name)) continue;
    if (names.count == capacity) {
      capacity = capacity == 0 ? 256 : capacity * 2;
      names.name = grow(names.name, capacity * sizeof *names.name);
    }
    const size_t size = strlen(entry->d_name) + 1;
    names.name[names.count] = memcpy(grow(NULL, size), entry->d_name, size);
    names.count++;
  }
  if (errno != 0) fail("cannot read", ".");
  if (closedir(dir) != 0) fail("cannot close", ".");
  if (names.count > 0) qsort(names.name, names.count, sizeof *names.name, by_bytes);
  return names;
}

struct bytes {
  char* data;
  size_t size;
  size_t capacity;
};

/* Reads in steps of up to 64 KiB, each straight into the buffer, which grows to keep one step
 * free. */
static void read_whole(const char* name, struct bytes* bytes) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", name);
  bytes->size = 0;
  for (;;) {
    if (bytes->capacity - bytes->size < chunk) {
      bytes->capacity =
          bytes->size + chunk > 2 * bytes->capacity ? bytes->size + chunk : 2 * bytes->capacity;
      bytes->data = grow(bytes->data, bytes->capacity);
    }
    const ssize_t got = read(fd, bytes->data + bytes->size, chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read", name);
    if (got == 0) break;
    bytes->size += (size_t)got;
  }
  if (close(fd) != 0) fail("cannot close", name);
}

static void write_all(int fd, const struct bytes* bytes, const char* name) {
  for (size_t done = 0; done < bytes->size;) {
    const ssize_t put = write(fd, bytes->data + done, bytes->size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write", name);
    done += (size_t)put;
  }
}

static void write_copy(const char* name, const struct bytes* bytes, bool sync) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", name);
  write_all(fd, bytes, name);
  if (sync && fsync(fd) != 0) fail("cannot flush", name);
  if (close(fd) != 0) fail("cannot close", name);
}

/* "PC" and the rest of the input's name upper-cased. */
static char* copy_name(const char* input) {
  const size_t size = strlen(input);
  char* copy = grow(NULL, size + 1);
  copy[0] = 'P';
  copy[1] = 'C';
  for (size_t j = 2; j <= size; j++) copy[j] = upper(input[j]);
  return copy;
}

enum mode { mode_plain, mode_durable, mode_safe, mode_safe_durable, mode_limit };

static void plain_floor(const struct names* tickets, bool durable) {
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("cannot open", ".");
  struct bytes bytes = {NULL, 0, 0};
  for (size_t i = 0; i < tickets->count; i++) {
    const char* name = tickets->name[i];
    read_whole(name, &bytes);
    char* copy = copy_name(name);
    write_copy(copy, &bytes, durable);
    free(copy);
    if (durable && fsync(directory) != 0) fail("cannot flush", ".");
    if (unlink(name) != 0) fail("cannot delete", name);
  }
}

/* A draft written and still open, and the input it copies. */
struct draft {
  const char* input;
  char* copy;
  char name[48]; /* .floor-PID-N.tmp, N the ticket's number; with --tmpfile, /proc/self/fd/D */
  size_t number;
  int fd;
  int error; /* of its step on a worker */
};

struct group {
  struct draft drafts[group_copies];
  size_t count;
  struct timespec started;
};

static long milliseconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* A step of one draft on a worker: 0 or the errno. */
typedef int (*draft_step)(const struct draft*);

struct steps {
  struct group* group;
  draft_step step;
  atomic_size_t next;
};

static void* take_steps(void* shared) {
  struct steps* steps = shared;
  for (size_t i; (i = atomic_fetch_add(&steps->next, 1)) < steps->group->count;) {
    struct draft* draft = &steps->group->drafts[i];
    draft->error = steps->step(draft);
  }
  return NULL;
}

/* Takes the step for each draft of the group on WORKERS threads, this one among them (fewer if
 * no more can be started), and fails on the first draft whose step failed. */
static void in_parallel(struct group* group, draft_step step, size_t workers, const char* what,
                        bool names_input) {
  struct steps steps = {group, step, 0};
  pthread_t threads[most_workers];
  size_t started = 0;
  while (started + 1 < workers && pthread_create(&threads[started], NULL, take_steps, &steps) == 0)
    started++;
  take_steps(&steps);
  for (size_t k = 0; k < started; k++) pthread_join(threads[k], NULL);
  for (size_t i = 0; i < group->count; i++) {
    const struct draft* draft = &group->drafts[i];
    if (draft->error == 0) continue;
    errno = draft->error;
    fail(what, names_input ? draft->input : draft->name);
  }
}

static int flush_draft(const struct draft* draft) {
  return fdatasync(draft->fd) == 0 ? 0 : errno;
}

static int unlink_input(const struct draft* draft) {
  return unlink(draft->input) == 0 ? 0 : errno;
}

static size_t smaller(size_t a, size_t b) {
  return a < b ? a : b;
}

/* Deletes the input as veldrano does, acting first and checking after: moved aside to a hidden
 * name, looked at there (EINVAL for anything but a regular file), unlinked. */
static int remove_aside(const struct draft* draft) {
  char aside[48];
  snprintf(aside, sizeof aside, ".floor-%ld-%zu.old", (long)getpid(), draft->number);
  if (renameat2(AT_FDCWD, draft->input, AT_FDCWD, aside, RENAME_NOREPLACE) != 0) return errno;
  struct stat status;
  if (fstatat(AT_FDCWD, aside, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISREG(status.st_mode)) return EINVAL;
  return unlink(aside) == 0 ? 0 : errno;
}

/* Gives the nameless draft its PC name: by its descriptor where this process may (before Linux
 * 6.10 AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH), else through its link in /proc. */
static void link_draft(const struct draft* draft) {
  if (linkat(draft->fd, "", AT_FDCWD, draft->copy, AT_EMPTY_PATH) == 0) return;
  if ((errno != EPERM && errno != ENOENT) ||
      linkat(AT_FDCWD, draft->name, AT_FDCWD, draft->copy, AT_SYMLINK_FOLLOW) != 0)
    fail("cannot link onto", draft->copy);
}

static void commit(struct group* group, enum mode mode, bool tmpfile, int directory) {
  if (mode == mode_safe_durable)
    in_parallel(group, flush_draft, smaller(group->count / flushes_per_worker, most_workers),
                "cannot flush", false);
  if (mode == mode_limit)
    in_parallel(group, flush_draft, smaller(group->count, most_workers), "cannot flush", false);
  for (size_t i = 0; i < group->count; i++) {
    struct draft* draft = &group->drafts[i];
    if (tmpfile) link_draft(draft);
    if (close(draft->fd) != 0) fail("cannot close", draft->name);
    if (!tmpfile && renameat2(AT_FDCWD, draft->name, AT_FDCWD, draft->copy, RENAME_NOREPLACE) != 0)
      fail("cannot rename onto", draft->copy);
  }
  if (mode != mode_safe && fsync(directory) != 0) fail("cannot flush", ".");
  if (mode == mode_limit) {
    in_parallel(group, unlink_input, smaller(group->count, most_workers), "cannot delete", true);
  } else {
    in_parallel(group, remove_aside, smaller(group->count / removals_per_worker, most_workers),
                "cannot move aside and delete", true);
  }
  for (size_t i = 0; i < group->count; i++) free(group->drafts[i].copy);
  group->count = 0;
}

static void grouped_floor(const struct names* tickets, enum mode mode, bool tmpfile) {
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("cannot open", ".");
  static struct group group;
  struct bytes bytes = {NULL, 0, 0};
  for (size_t i = 0; i < tickets->count; i++) {
    if (group.count == group_copies ||
        (group.count > 0 && milliseconds_since(&group.started) >= group_ms))
      commit(&group, mode, tmpfile, directory);
    if (group.count == 0) clock_gettime(CLOCK_MONOTONIC, &group.started);
    struct draft* draft = &group.drafts[group.count];
    draft->input = tickets->name[i];
    draft->number = i;
    read_whole(draft->input, &bytes);
    draft->copy = copy_name(draft->input);
    if (tmpfile) {
      draft->fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
      if (draft->fd < 0) fail("cannot create a file without a name in", ".");
      snprintf(draft->name, sizeof draft->name, "/proc/self/fd/%d", draft->fd);
    } else {
      snprintf(draft->name, sizeof draft->name, ".floor-%ld-%zu.tmp", (long)getpid(), i);
      draft->fd = open(draft->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (draft->fd < 0) fail("cannot create", draft->name);
    }
    write_all(draft->fd, &bytes, draft->name);
    if (mode != mode_safe) sync_file_range(draft->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    group.count++;
  }
  commit(&group, mode, tmpfile, directory);
}

/* The mode, and with --tmpfile last (only after --safe or --limit) tmpfile set. */
static enum mode parse_mode(int argc, char** argv, bool* tmpfile) {
  *tmpfile = argc > 2 && strcmp(argv[argc - 1], "--tmpfile") == 0;
  if (*tmpfile) argc--;
  if (argc == 1 && !*tmpfile) return mode_plain;
  if (argc == 2 && strcmp(argv[1], "--durable") == 0 && !*tmpfile) return mode_durable;
  if (argc == 2 && strcmp(argv[1], "--safe") == 0) return mode_safe;
  if (argc == 3 && strcmp(argv[1], "--safe") == 0 && strcmp(argv[2], "--durable") == 0)
    return mode_safe_durable;
  if (argc == 2 && strcmp(argv[1], "--limit") == 0) return mode_limit;
  fprintf(stderr,
          "usage: floor [--durable | --safe [--durable] [--tmpfile] | --limit [--tmpfile]]\n");
  exit(2);
}

int main(int argc, char** argv) {
  bool tmpfile;
  const enum mode mode = parse_mode(argc, argv, &tmpfile);
  const struct names tickets = list_tickets();
  if (mode == mode_plain || mode == mode_durable) {
    plain_floor(&tickets, mode == mode_durable);
  } else {
    grouped_floor(&tickets, mode, tmpfile);
  }
  return 0;
}
