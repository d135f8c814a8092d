#pragma once
// Bytes from the inbound (names, lines, keywords) as reports and the log show them.

#include <string>
#include <string_view>

namespace veldrano {

// The text with every control byte but the tab shown as \xNN, so that no byte of a file or an
// argument can work on the terminal: C0 (an ESC, a CR, a bell), DEL, and C1 (0x80 to 0x9F: 0x9B
// is a CSI of its own to a terminal that takes 8-bit controls, and C2 9B is one in UTF-8).
inline std::string escaped(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || (byte >= 0x7F && byte <= 0x9F)) {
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
