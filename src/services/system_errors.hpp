#pragma once
// What the platform's errno values mean: the failure number each file operation raises for them,
// and what the sysop can do about them. The one table every file operation reads them from.

#include <string>
#include <string_view>

#include "services/failure.hpp"

namespace veldrano {

// The number of a step on a file that was read, refused because its name no longer stands for
// that file as read (platform::not_as_read: another file took the name, or the file changed),
// whichever step it is.
inline constexpr int kNotAsReadFailure = err::kPermissionDenied;

// The errno a failure of a step carries: none for a name no longer as read, whose code is no
// errno.
int carried_error(int error);

// The number of a refusal that stands for the medium or device rather than for the name (an I/O
// error, no medium, an unknown medium, a write-protected medium); 0 for any other.
int hardware_failure(int error);

// A lock held by another process, or a running program's file opened for writing.
bool is_lock_conflict(int error);

bool is_access_denied(int error);

// The number of a refused open of a file for reading, or for writing.
int read_open_failure(int error);
int write_open_failure(int error);
// The number of a failed read.
int read_failure(int error);
// The number of a refused delete, or rename (either of a name no longer as read, too).
int delete_failure(int error);
int rename_failure(int error);
// The number of a program that could not be started: 7 for want of memory, else 5.
int program_start_failure(int error);
// The number of a failed write, cut, flush or close of a file being written.
int write_failure(int error);
// The number of a failed publication of a written file under its final name (58 for a name that
// holds other bytes), or of a failed commit of the group of copies (of a name no longer as read,
// too).
int publish_failure(int error);

// What the errno of a refused operation means for the file it concerns and what to do about it:
// "F is on a file system mounted read-only: remount it read-write ...", F the file as shown.
// Empty for an errno the table does not name.
std::string error_advice(int error, std::string_view file);

}  // namespace veldrano
