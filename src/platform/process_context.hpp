#pragma once
// What the process knows of its place in the system beyond the DOS view: its working directory,
// its id, the local time, the system's error texts, the names of users and groups, and files opened
// by their real path (the log), which the DOS view never shows.

#include <sys/types.h>
#include <time.h>

#include <string>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file opened
// later (the log) takes a standard stream's number; false when /dev/null cannot be opened.
bool open_closed_standard_streams();
// Makes dir the working directory: 0 or the errno.
int change_directory(const std::string& dir);
// The working directory's absolute path; empty when the system cannot tell it.
std::string current_directory();
long process_id();
// The local time as ISO 8601 with the offset from UTC: "2026-12-22T18:04:11+01:00".
std::string local_timestamp();
// The same for a moment of the real-time clock.
std::string local_timestamp(const timespec& at);
// The system's text for an errno value ("Permission denied").
std::string error_text(int error);
// A user's or a group's name ("ftn"), or its number when it has none.
std::string user_name(uid_t user);
std::string group_name(gid_t group);

struct AppendFile {
  UniqueFd fd;
  int error = 0;  // 0, or the errno of the refusal
};
// Opens (or creates, mode 0666 less the umask) a file for appending: every write goes to its end
// in one piece, so lines of processes appending at once never run into each other. A symlink
// (ELOOP) and anything but a regular file (EINVAL: a FIFO, a device) are refused.
AppendFile open_append(const std::string& path);

}  // namespace veldrano::platform
