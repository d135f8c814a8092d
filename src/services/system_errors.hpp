#pragma once
// What the platform's errno values mean for the failure numbers, where every file operation
// reads them alike.

namespace veldrano {

// The number of a refusal that stands for the medium or device rather than for the name (an I/O
// error, no medium, an unknown medium, a write-protected medium); 0 for any other.
int hardware_failure(int error);

// A lock held by another process, or a running program's file opened for writing.
bool is_lock_conflict(int error);

bool is_access_denied(int error);

// The number of a failed write, cut, flush or close of a file being written.
int write_failure(int error);
// The number of a failed publication of a written file under its final name (58 for a name that
// holds other bytes), or of a failed commit of the group of copies.
int publish_failure(int error);

}  // namespace veldrano
