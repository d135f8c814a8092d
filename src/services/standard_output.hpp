#pragma once
// Plain writes to standard output for what is not console output: usage text and the reports
// of the read-only helpers.

#include <string_view>

namespace veldrano {

// Writes all bytes; false when the write failed.
bool write_standard_output(std::string_view bytes);

}  // namespace veldrano
