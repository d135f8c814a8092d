#pragma once
// Finds, in one upper-cased ticket line, the mapping record that the area search would take:
// the lowest record number whose keyword starts at a column from 6 to 80 and lies wholly inside
// the line; within that record the leftmost column. One pass over the line with a multi-keyword
// automaton (Aho-Corasick) gives the same answer as trying every record at every column. The
// automaton holds the first kIndexedBytes bytes of each keyword, so that its size stays small
// whatever the keywords' lengths; the rest of a longer keyword is compared where its head is found.

#include <cstdint>
#include <string_view>
#include <vector>

namespace veldrano {

struct KeywordHit {
  int record = 0;  // 0 when no keyword is found
  int column = 0;
};

class KeywordSearch {
 public:
  static constexpr int kFirstColumn = 6;
  static constexpr int kLastColumn = 80;

  static constexpr std::size_t kIndexedBytes = 32;

  // keywords[i] is the keyword of record i + 1; the bytes they view must outlive the search.
  // Empty keywords match nothing.
  explicit KeywordSearch(std::vector<std::string_view> keywords);

  // The part of a line that can hold a hit: columns 6 up to 80 plus the longest keyword.
  std::size_t window_end(std::size_t line_length) const;
  // The hit in an upper-cased line (only its first window_end() bytes are looked at).
  KeywordHit find(std::string_view upper_line) const;

 private:
  struct Node {
    std::vector<std::pair<unsigned char, std::int32_t>> children;  // sorted by byte
    std::int32_t fail = 0;
    std::int32_t output = -1;  // nearest node on the fail chain (itself included) with a record
    std::int32_t record = 0;   // lowest record whose indexed head ends exactly here, or 0
    std::int32_t length = 0;   // depth of the node
  };

  std::int32_t child(std::int32_t node, unsigned char byte) const;
  std::int32_t step(std::int32_t node, unsigned char byte) const;

  std::vector<std::string_view> keywords_;
  std::vector<std::int32_t> same_head_;  // by record: the next record with the same head, or 0
  std::vector<Node> nodes_;
  std::int32_t root_next_[256];
  std::size_t longest_ = 0;
};

}  // namespace veldrano
