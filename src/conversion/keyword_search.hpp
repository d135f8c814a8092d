#pragma once
// Finds, in one ticket line, the mapping record that the area search would take: the lowest
// record number whose keyword starts at a column from 6 to 80 and lies wholly inside the line
// once the line is upper-cased; within that record the leftmost column. The same answer as
// trying every record at every column, in time linear in the line.
//
// Keywords of up to 32 bytes go into a multi-keyword automaton (Aho-Corasick, as a full
// transition table: one lookup per byte), walked once over the line. The table has a row per
// byte class and a cell per state. Each byte that occurs in one of its keywords is a class of its
// own, a to z share the class of A to Z (so the line needs no upper-cased copy), and all other
// bytes are one class that no keyword holds. The table keeps within its budget: when the
// keywords of up to 32 bytes do not fit, only those up to a shorter length go in. Longer
// keywords are left to LongKeywordSearch, which searches a line only when it holds a record
// lower than the table's hit there.
//
// Before the automaton, a line is scanned for a few rare bytes (rare by a rough order of how
// often bytes occur in ticket text), chosen so that every keyword of the table holds one of
// them: a line holding none of them holds none of those keywords and is passed over, and the
// automaton starts no earlier than a keyword holding the first of them can begin.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/long_keyword_search.hpp"

namespace veldrano {

class KeywordSearch {
 public:
  // The longest keyword the table takes.
  static constexpr std::size_t kLongestInTable = 32;
  static constexpr std::size_t kTableBytes = 1 << 18;
  // Up to this many rare bytes are each sought on their own.
  static constexpr std::size_t kFewRareBytes = 4;

  // keywords[i] is the keyword of record i + 1; the bytes they view must outlive the search.
  // Empty keywords match nothing. The table takes at most table_bytes unless keywords of one byte
  // need more (they take at most 107 KB).
  explicit KeywordSearch(std::vector<std::string_view> keywords,
                         std::size_t table_bytes = kTableBytes);
  // Stays in place: rows_ point into table_.
  KeywordSearch(const KeywordSearch&) = delete;
  KeywordSearch& operator=(const KeywordSearch&) = delete;

  // The size of the transition table.
  std::size_t table_bytes() const { return table_.size() * sizeof(Cell); }

  // The hit in a line as it stands (the search upper-cases it as it goes).
  KeywordHit find(std::string_view line) const;

 private:
  // A cell names the next state; a state where a keyword ends is stored as ~state.
  using Cell = std::int16_t;

  struct State {
    std::int32_t record = 0;        // lowest record whose keyword ends exactly here, or 0
    std::int32_t depth = 0;         // length of the keyword prefix that leads here
    std::int32_t output = -1;       // nearest state on the fail chain (itself included) with a
                                    // record, or -1
    std::int32_t next_output = -1;  // the output of this state's fail state
  };

  std::size_t choose_table_length(std::size_t table_bytes) const;
  std::size_t count_classes(std::size_t length) const;
  std::size_t count_states(std::size_t length) const;
  std::vector<std::string_view> take_longer_keywords();
  void assign_classes();
  void add_keywords(std::size_t stride);
  void link_states();
  void take_hits(std::size_t at, std::int32_t state, KeywordHit& best) const;
  void choose_rare_bytes();
  std::size_t first_rare_byte(std::string_view line) const;

  // By record: its keyword if the table holds it, else empty.
  std::vector<std::string_view> keywords_;
  std::size_t table_length_ = 0;  // the longest keyword the table may hold
  std::array<std::uint8_t, 256> class_of_{};
  std::size_t classes_ = 1;
  std::vector<Cell> table_;  // classes_ rows of states_.size() cells
  // By byte: its class's row in table_.
  std::array<const Cell*, 256> rows_{};
  std::vector<State> states_;
  std::size_t scan_end_ = 0;       // no keyword that starts by column 80 ends beyond this byte
  std::array<bool, 256> rare_{};   // by byte of the line: one of the rare bytes
  std::string rare_bytes_;         // the same bytes in order
  std::size_t rare_offset_ = 0;    // the furthest a keyword's first rare byte lies from its start
  std::int32_t first_record_ = 0;  // the lowest record of the table, or 0
  LongKeywordSearch longer_;
};

}  // namespace veldrano
