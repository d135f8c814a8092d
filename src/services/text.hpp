#pragma once
// Text primitives: strings of 0 to 32,767 bytes of any value, the 401-entry string tables, the
// counters that name their entries, and the string operations the conversion uses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/failure.hpp"

namespace veldrano {

// A string: any bytes, value semantics; a never-assigned string is empty.
using String = std::string;
inline constexpr std::size_t kMaxStringLength = 32767;

// A counter: a 4-byte float that names table entries through the index conversion.
using Counter = float;

// Upper-casing: a to z become A to Z, every other byte is kept.
String upper(std::string_view s, Site site = Site::current());
// The same, into a caller's buffer (no allocation once the buffer has grown).
void upper_into(std::string_view s, String& out);
// Leftmost / rightmost n bytes; 5 for a negative count.
String left(std::string_view s, int n, Site site = Site::current());
String right(std::string_view s, int n, Site site = Site::current());
// Substring from position p (1-based) for n bytes; 5 for p < 1, then 5 for n < 0.
String mid(std::string_view s, int p, int n, Site site = Site::current());
// The same as a view of s: the form for hot loops.
std::string_view mid_view(std::string_view s, int p, int n, Site site = Site::current());
// Concatenation; 5 when the result would be longer than 32,767 bytes.
String concat(std::string_view a, std::string_view b, Site site = Site::current());
// Assignment of a copy; 14 when no storage can be had.
void assign(String& variable, std::string_view value, Site site = Site::current());

// Index conversion: round half to even; 6 outside -32,768..32,767 or for NaN and infinities.
std::int16_t to_index(Counter c, Site site = Site::current());

// A fixed table of 401 strings, indices 0 to 400, all empty at start.
class StringTable {
 public:
  static constexpr int kSize = 401;
  // Entry access: 6 from the index conversion, 9 outside 0..400.
  String& at(Counter c, Site site = Site::current());
  const String& at(Counter c, Site site = Site::current()) const;

 private:
  std::array<String, kSize> entries_;
};

}  // namespace veldrano
