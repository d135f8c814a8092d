#pragma once
// Reading, writing, cutting and flushing an open file by descriptor. Every call reports a refusal
// as an errno value; an interrupted call that moved no byte is retried.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct stat;

namespace veldrano::platform {

struct Transfer {
  std::size_t count = 0;  // bytes moved
  int error = 0;          // 0, or the errno of the refusal (then count is 0)
};

// One read of up to size bytes at the file's current position; count 0 at the end of the file.
Transfer read_some(int fd, void* data, std::size_t size);
// One write of size bytes at the file's current position; count may fall short of size when the
// medium or the file-size limit is reached.
Transfer write_some(int fd, const void* data, std::size_t size);
// Writes every byte, continuing after short writes; written tells how many were accepted
// before an error.
struct WriteResult {
  std::size_t written = 0;
  int error = 0;  // 0, or the errno of the write that failed
};
WriteResult write_all(int fd, std::string_view bytes);
// Writes every byte as write_all does, but never blocks for long: it waits for room in pieces of
// at most PIPE_BUF bytes, and while none comes (a full pipe or a stopped terminal) it asks
// give_way() every 100 ms whether to give up (the error is then EINTR).
WriteResult write_all_giving_way(int fd, std::string_view bytes, bool (*give_way)());
// Whether a write to the descriptor never waits for room: a regular file or /dev/null, which
// poll always reports ready.
bool never_waits(int fd);
// Whether a write to fd would find room now (a pipe's reader keeps up, a terminal runs).
bool has_room(int fd);
// Starts writing the file's data out without waiting for it: a head start for its flush, never a
// flush itself (nothing is reported; the flush reports what fails).
void start_writeout(int fd);
// Flushes each file's data and size to stable storage, each with its own flush, many of them in
// flight at once so that the disk sees them together: 0, or the errno of a flush that failed.
int sync_data_together(std::span<const int> fds);
// Whether a rename with a flag (RENAME_NOREPLACE, RENAME_EXCHANGE) was refused as a feature the
// file system lacks (EINVAL, ENOSYS, EOPNOTSUPP), not for the names it was given: the caller then
// takes its fallback.
bool lacks_feature(int error);
// The same for a link (FUSE file systems often refuse links with EPERM).
bool cannot_link(int error);
// Swaps two entries in one step: 0 or the errno (lacks_feature where the file system cannot).
int exchange(int from_fd, const char* from, int to_fd, const char* to);
// Renames an entry of the run's own (a draft, a file it moved aside) without replacing any: 0 or
// the errno (EEXIST when the new name is taken). Where the file system cannot refuse to replace,
// a link under the new name, then the old name dropped; where it cannot link either, a plain
// rename once the new name is seen free (a file put there between the two is replaced).
int rename_no_replace(int from_fd, const char* from, int to_fd, const char* to);
// Moves any entry onto a fresh hidden name of the run's own, which nothing else holds: without
// replacing where the file system can, else by a plain rename once the name is seen free; never
// by a link, whose removal of the old name would remove a file put under it meanwhile. 0 or the
// errno (EEXIST when the name is taken).
int move_to_own_name(int from_fd, const char* from, int to_fd, const char* to);
// Renames an entry of the run's own as rename_no_replace does, onto the name or, where that is
// taken, the first free name as a mailer gives one: the last character of the name before the
// dot replaced by 0 to 9, then the last two by 00 to 99, then three. The name it has now, or the
// errno (EEXIST when no name is free).
struct Renamed {
  int error = 0;
  std::string name;
};
Renamed rename_to_free_name(int from_fd, const char* from, int to_fd, const std::string& name);
// Opens a directory's entry for reading when it is a regular file: never through a symlink
// (ELOOP), never waiting (a FIFO or a device put under the name is refused after the open, with
// EACCES). The descriptor, or -1 with errno set; status, when given, gets the file's.
int open_regular(int directory_fd, const char* name, struct stat* status = nullptr);
// Whether the two open files hold the same bytes: 1, 0, or -1 with errno set.
int same_bytes(int a, int b);
// Whether the directory's regular file of that name holds the same bytes as the open file: 1, 0,
// or -1 with errno set (EACCES for a symlink or anything but a regular file).
int same_bytes_as(int directory_fd, const char* name, int fd);
// The same, against bytes in memory.
int same_bytes_as(int directory_fd, const char* name, std::string_view bytes);
// How many descriptors the process may have open (its limit), asked once.
std::uint64_t open_file_limit();
// The largest file the process may write (its file-size limit), asked once.
std::uint64_t file_size_limit();

// The room for this process's files on the file system of the working directory: the bytes
// free to it and the size of a block, what a file's bytes are rounded up to.
struct Room {
  std::uint64_t free = 0;
  std::uint64_t block = 1;
};
std::optional<Room> room_in_working_directory();

}  // namespace veldrano::platform
