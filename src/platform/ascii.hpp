#pragma once
// Byte helpers of the DOS character rules: only the ASCII letters have a case, every other byte
// (0x80 and up included) is kept as it is; '\' and '/' both separate path components.

namespace veldrano::platform {

constexpr char upper_byte(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char lower_byte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_path_separator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace veldrano::platform
