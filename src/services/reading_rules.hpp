#pragma once
// The bytes every reader of the run gives a meaning, in every file it reads: CR and LF end lines
// (a CR LF is one line end; a LF alone ends none), NUL bytes are dropped as they are read, and a
// 0x1A ends the data: nothing after it is read. The line reader, the field reader and the scan
// of what a ticket's reading passes over take them from here.

namespace veldrano::reading {

inline constexpr unsigned char kNul = 0x00;
inline constexpr unsigned char kLineFeed = 0x0A;
inline constexpr unsigned char kCarriageReturn = 0x0D;
inline constexpr unsigned char kEndOfData = 0x1A;

}  // namespace veldrano::reading
