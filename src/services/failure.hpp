#pragma once
// Numbered failures: what a service raises when an operation cannot be done.

#include <cstdint>
#include <string_view>

namespace veldrano {

// The place of a service operation's call: the address its failure's stop report prints, a code
// unit and a position. Every operation that can fail takes one as its last parameter, named in
// the table of sites, so that editing the code never changes what a stop report says.
class Site {
 public:
  constexpr Site(std::uint16_t unit, std::uint16_t position) : unit_(unit), position_(position) {}
  constexpr std::uint16_t unit() const { return unit_; }
  constexpr std::uint16_t position() const { return position_; }
  constexpr bool operator==(const Site&) const = default;

 private:
  std::uint16_t unit_;
  std::uint16_t position_;
};

// The failure numbers this program raises.
namespace err {
inline constexpr int kIllegalFunctionCall = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscriptOutOfRange = 9;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kStringFormulaTooComplex = 16;
inline constexpr int kDeviceTimeout = 24;
inline constexpr int kDeviceFault = 25;
inline constexpr int kOutOfPaper = 27;
inline constexpr int kBadFileNameOrNumber = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kFileAlreadyExists = 58;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEndOfFile = 62;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kBadFileName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kRenameAcrossDisks = 74;
inline constexpr int kPathFileAccessError = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// The name of the file a failure concerns, kept in the failure itself so that nothing is
// allocated on the raise path; a longer name is cut to the capacity.
class FileName {
 public:
  FileName() = default;
  explicit FileName(std::string_view name);
  std::string_view view() const { return {text_, size_}; }

 private:
  char text_[128]{};
  unsigned char size_ = 0;
};

// Everything the run-time raises: the code of the current failure (1 to 255 for a numbered
// failure, 256 and above for a stop that is never routed) and the place that raised it, with
// the file it concerns and the system's errno behind it where they are known. main catches it
// once and hands it to the ending.
struct Raised {
  int number;
  Site site;
  FileName file{};
  int system_error = 0;

  bool numbered() const { return number >= 1 && number <= 255; }
};

// The code of the break stop.
inline constexpr int kBreakStopCode = 256;

// A numbered failure. Services throw it and nothing returns an error code; the run sequence
// catches it only to route it to the recovery point.
struct Failure : Raised {};

[[noreturn]] void raise_failure(int number, Site site, std::string_view file = {},
                                int system_error = 0);

// The message of a failure number; "Unprintable error" for a number without a text.
std::string_view message_for(int number);

// "XXXX:XXXX", upper-case hexadecimal.
struct LocationText {
  char text[10];
  std::string_view view() const { return {text, 9}; }
};
LocationText format_location(Site site);

}  // namespace veldrano
