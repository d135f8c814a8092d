#pragma once
// Bytes from the inbound (names, lines, keywords) as reports and the log show them.

#include <string>
#include <string_view>

namespace veldrano {

// The text with every control byte but the tab shown as \xNN, so that no byte of a file or an
// argument can work on the terminal (an ESC, a CR, a bell).
inline std::string escaped(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace veldrano
