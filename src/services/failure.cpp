#include "services/failure.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace veldrano {

namespace {

// Keep the stated size equal to the number of rows: a spare element would be {0, ""}, and
// message_for(0) would then return an empty text instead of the fallback.
constexpr std::array<std::pair<int, std::string_view>, 27> kMessages{{
    {err::kIllegalFunctionCall, "Illegal function call"},
    {err::kOverflow, "Overflow"},
    {err::kOutOfMemory, "Out of memory"},
    {err::kSubscriptOutOfRange, "Subscript out of range"},
    {err::kOutOfStringSpace, "Out of string space"},
    {err::kStringFormulaTooComplex, "String formula too complex"},
    {err::kDeviceTimeout, "Device timeout"},
    {err::kDeviceFault, "Device fault"},
    {err::kOutOfPaper, "Out of paper"},
    {err::kBadFileNameOrNumber, "Bad file name or number"},
    {err::kFileNotFound, "File not found"},
    {err::kBadFileMode, "Bad file mode"},
    {err::kFileAlreadyOpen, "File already open"},
    {err::kDeviceIoError, "Device I/O error"},
    {err::kFileAlreadyExists, "File already exists"},
    {err::kDiskFull, "Disk full"},
    {err::kInputPastEndOfFile, "Input past end of file"},
    {err::kBadRecordNumber, "Bad record number"},
    {err::kBadFileName, "Bad file name"},
    {err::kTooManyFiles, "Too many files"},
    {err::kDeviceUnavailable, "Device unavailable"},
    {err::kPermissionDenied, "Permission denied"},
    {err::kDiskNotReady, "Disk not ready"},
    {err::kDiskMediaError, "Disk-media error"},
    {err::kRenameAcrossDisks, "Rename across disks"},
    {err::kPathFileAccessError, "Path/File access error"},
    {err::kPathNotFound, "Path not found"},
}};

}  // namespace

FileName::FileName(std::string_view name) {
  // The capacity of 128 must stay within what an unsigned char holds. A 200-byte name keeps its
  // first 128 bytes, with no terminator, so view() relies on size_.
  size_ = static_cast<unsigned char>(std::min(name.size(), sizeof text_));
  std::copy_n(name.begin(), size_, text_);
}

void raise_failure(int number, Site site, std::string_view file, int system_error) {
  // The inner braces fill the Raised base of the aggregate, so a handler for Raised catches this
  // too.
  throw Failure{{number, site, FileName(file), system_error}};
}

std::string_view message_for(int number) {
  for (const auto& [code, text] : kMessages) {
    if (code == number) return text;
  }
  return "Unprintable error";
}

LocationText format_location(Site site) {
  constexpr char kHex[] = "0123456789ABCDEF";
  LocationText out{};
  auto put = [&](int at, std::uint16_t value) {
    for (int i = 3; i >= 0; --i, value >>= 4) out.text[at + i] = kHex[value & 0xF];
  };
  put(0, site.unit());
  out.text[4] = ':';
  put(5, site.position());
  return out;
}

}  // namespace veldrano
