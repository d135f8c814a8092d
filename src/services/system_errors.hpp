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

}  // namespace veldrano
