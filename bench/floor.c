/* The file work of a conversion run and nothing else, as the yardstick for the whole-run
 * benchmark: list the working directory for PS*.TIC names, then for each ticket read it whole,
 * write the same bytes under its PC name and delete the input. Names match without regard to
 * case; the copy is created under the upper-cased name.
 *   floor            the plain floor: no flush at all
 *   floor --durable  the durable floor: the copy and then the directory flushed to disk (fsync)
 *                    before the input goes, as a durable conversion of each ticket alone must
 * Written in C so that its start carries no C++ run-time library. */

#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { chunk = 65536 };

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

static void write_copy(const char* name, const struct bytes* bytes, bool sync) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", name);
  for (size_t done = 0; done < bytes->size;) {
    const ssize_t put = write(fd, bytes->data + done, bytes->size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write", name);
    done += (size_t)put;
  }
  if (sync && fsync(fd) != 0) fail("cannot flush", name);
  if (close(fd) != 0) fail("cannot close", name);
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "";
  if (*mode != '\0' && strcmp(mode, "--durable") != 0) {
    fprintf(stderr, "usage: floor [--durable]\n");
    return 2;
  }
  const bool durable = *mode != '\0';
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("cannot open", ".");
  const struct names tickets = list_tickets();
  struct bytes bytes = {NULL, 0, 0};
  for (size_t i = 0; i < tickets.count; i++) {
    const char* name = tickets.name[i];
    read_whole(name, &bytes);
    /* "PC" and the rest of the name upper-cased. */
    const size_t size = strlen(name);
    char* copy = grow(NULL, size + 1);
    copy[0] = 'P';
    copy[1] = 'C';
    for (size_t j = 2; j <= size; j++) copy[j] = upper(name[j]);
    write_copy(copy, &bytes, durable);
    free(copy);
    if (durable && fsync(directory) != 0) fail("cannot flush", ".");
    if (unlink(name) != 0) fail("cannot delete", name);
  }
  return 0;
}
