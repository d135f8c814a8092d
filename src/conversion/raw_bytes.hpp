#pragma once
// What a file's raw bytes hold that the run's readers pass over without a word, found once as
// counts and offsets; --check, --explain and the log each word them their own way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veldrano {

// How many bytes of a kind, and the offset, the line (counted as line_of counts) and the value of
// the first of them (meaningful when count > 0).
struct ByteTally {
  std::size_t count = 0;
  std::size_t first = 0;
  int line = 0;
  char byte = 0;
};

// The facts of one file. All but size, the byte order mark and the 0x1A concern the part the
// readers take: the bytes before the first 0x1A, which ends the data for them.
struct RawBytes {
  std::size_t size = 0;
  bool byte_order_mark = false;         // begins with the UTF-8 one, EF BB BF
  std::optional<std::size_t> end_mark;  // the offset of the first 0x1A
  int end_mark_line = 0;                // and its line
  std::size_t line_feeds = 0;           // every LF
  ByteTally bare_line_feeds;            // the LFs not right after a CR: no line end to the run
  ByteTally nuls;                       // dropped by the readers
  ByteTally controls;                   // kept: below 0x20 but TAB, CR, LF and NUL; and 0x7F

  // The bytes after the first 0x1A, which the run never reads.
  std::size_t unread() const { return end_mark ? size - *end_mark - 1 : 0; }
};

// The facts, found piece by piece in fixed memory as a file is read from its start: the reading
// can stop at the first 0x1A, after which nothing counts but the file's size.
class RawByteScan {
 public:
  // The next piece of the file; false once a 0x1A has ended the data.
  bool add(std::string_view piece);
  // The facts, for a file of that many bytes in all.
  RawBytes finish(std::size_t size);

 private:
  RawBytes found_;
  std::size_t offset_ = 0;
  int line_ = 1;
  char previous_ = 0;
  std::string head_;  // the first bytes, for the byte order mark
};

// The line that the byte at offset is on, counting from 1 the way an editor does (a line ends at
// CR LF, CR or LF alone), as the mapping's field places are counted.
int line_of(std::string_view bytes, std::size_t offset);

// What the run silently changes in a ticket of these bytes, one short text each, for the log: a
// cut at a 0x1A, lines that end in LF alone read as one, NUL bytes dropped. Empty when nothing.
std::vector<std::string> silent_changes(const RawBytes& ticket);

}  // namespace veldrano
