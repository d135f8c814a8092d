#pragma once
// Text primitives: strings of 0 to 32,767 bytes of any value, the 401-entry string tables, the
// counters that name their entries, and the string operations the conversion uses.

#include <array>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/ascii.hpp"
#include "services/failure.hpp"

namespace veldrano {

// A string: any bytes, value semantics; a never-assigned string is empty.
using String = std::string;
inline constexpr std::size_t kMaxStringLength = 32767;

// A counter: a 4-byte float that names table entries through the index conversion.
using Counter = float;

// Every operation that produces a new string raises 14 when no storage can be had for it.

// Upper-casing: a to z become A to Z, every other byte is kept.
String upper(std::string_view s, Site site);
// The same, into a caller's buffer (no allocation once the buffer has grown). s may view out.
inline void upper_into(std::string_view s, String& out, Site site);
// Rightmost n bytes; 5 for a negative count.
String right(std::string_view s, int n, Site site);
// Concatenation; 5 when the result would be longer than 32,767 bytes.
String concat(std::string_view a, std::string_view b, Site site);
// Assignment of a copy; 14 when no storage can be had. value may view variable itself.
void assign(String& variable, std::string_view value, Site site);

// Index conversion: round half to even; 6 outside -32,768..32,767 or for NaN and infinities.
std::int16_t to_index(Counter c, Site site);

// A fixed table of 401 strings, indices 0 to 400, all empty at start.
class StringTable {
 public:
  static constexpr int kSize = 401;
  // Entry access: 6 from the index conversion, 9 outside 0..400.
  String& at(Counter c, Site site) { return entries_[index(c, site)]; }
  const String& at(Counter c, Site site) const { return entries_[index(c, site)]; }
  // Entry access by a whole number: 9 outside 0..400.
  String& entry(int n, Site site) { return entries_[checked(n, site)]; }
  const String& entry(int n, Site site) const { return entries_[checked(n, site)]; }
  // The same, for a table filled from a file: the 9 names the file.
  String& entry(int n, std::string_view file, Site site) {
    return entries_[checked(n, site, file)];
  }

 private:
  // A whole number in range, the common subscript, is taken as it is; any other goes through
  // the index conversion.
  static std::size_t index(Counter c, Site site) {
    if (c >= 0 && c < kSize) {
      const int whole = static_cast<int>(c);
      if (static_cast<Counter>(whole) == c) return static_cast<std::size_t>(whole);
    }
    return converted_index(c, site);
  }
  static std::size_t converted_index(Counter c, Site site);
  // The entry number itself, or 9 outside 0..400.
  static std::size_t checked(int n, Site site, std::string_view file = {}) {
    if (n < 0 || n >= kSize) [[unlikely]]
      raise_failure(err::kSubscriptOutOfRange, site, file);
    return static_cast<std::size_t>(n);
  }

  std::array<String, kSize> entries_;
};

// The hot forms, defined here so that the area search inlines them.

// Upper-casing of one byte, as upper does it.
using platform::upper_byte;

inline void upper_into(std::string_view s, String& out, Site site) {
  // Grow first, shrink last: a view into out is then read at or after each byte written.
  if (s.size() > out.size()) {
    try {
      out.resize(s.size());
    } catch (const std::bad_alloc&) {
      raise_failure(err::kOutOfStringSpace, site);
    }
  }
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = upper_byte(s[i]);
  out.resize(s.size());
}

}  // namespace veldrano
