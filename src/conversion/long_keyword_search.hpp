#pragma once
// Finds, in one ticket line, the lowest record whose keyword starts at a column from 6 to 80 and
// lies wholly inside the line once it is upper-cased, and within that record the leftmost
// column, for keywords of any length, in time linear in the line.
//
// From each start column the search takes the reach: the longest stretch of the line from there
// that begins some keyword. The keywords found at that start are those the reach begins with.
// The keywords are kept sorted, so those that begin with one text lie side by side, and the
// lowest record among the keywords a reach begins with is looked up, not searched for.
//
// The reach from the next start begins with the rest of the last reach read from the line, a
// part of a keyword from its second byte on, or its third, and so on: a start lies at most 74
// bytes past the last one read from. For each keyword and each of those 74 shifts, the reach of
// the keyword's own bytes from there is computed once. When it ends inside that rest, it is the
// reach from the start in the line too, and no byte of the line is read; otherwise the line is
// read on from where the last reach ended. So each byte of the line is read once (the byte that
// ends a reach once more), and a start costs a few binary searches among the keywords. Building
// reads each keyword from 74 of its bytes on, comparing with memcmp where it can: at most 74
// times the bytes of all keywords.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace veldrano {

// The columns a keyword may start in.
inline constexpr int kFirstKeywordColumn = 6;
inline constexpr int kLastKeywordColumn = 80;

struct KeywordHit {
  int record = 0;  // 0 when no keyword is found
  int column = 0;
};

class LongKeywordSearch {
 public:
  // keywords[i] is the keyword of record i + 1, without a to z; empty keywords are not held. The
  // bytes they view must outlive the search.
  explicit LongKeywordSearch(const std::vector<std::string_view>& keywords);

  // Whether a record lower than `below` is held (any record when it is 0).
  bool holds_below(int below) const {
    return first_record_ != 0 && (below == 0 || first_record_ < below);
  }
  // The hit in a line as it stands, among the records lower than `below` (all when it is 0).
  KeywordHit find(std::string_view line, int below = 0) const;

 private:
  // A text that begins keywords_[keyword], of `length` bytes.
  struct Reach {
    std::int32_t keyword = 0;
    std::int32_t length = 0;
  };
  // The reach of a keyword from one of its bytes on, and the lowest record it begins with.
  struct ShiftedReach {
    Reach reach;
    std::int32_t record = 0;
  };

  Reach extend(std::string_view text, std::size_t start, Reach reach) const;
  std::int32_t next_keyword(Reach reach, unsigned char byte) const;
  std::int32_t first_sharing(Reach reach) const;
  std::int32_t last_sharing(Reach reach) const;
  std::int32_t lowest_record(Reach reach) const;
  void take_keywords(const std::vector<std::string_view>& keywords);
  void link_shared_lengths();
  void link_prefixes();
  void reach_from_shifts();

  std::vector<std::string_view> keywords_;  // distinct, in byte order
  std::vector<std::int32_t> records_;       // by keyword: the lowest record that has it
  // least_shared_[k][i]: the fewest leading bytes that a keyword from i to i + 2^k - 1 shares
  // with the one before it; level 0 is those lengths themselves (0 for the first keyword).
  std::vector<std::vector<std::int32_t>> least_shared_;
  std::array<std::int32_t, 256> first_with_byte_{};  // by byte: the first keyword beginning with
                                                     // it, or -1
  // By keyword: the lowest record among the keywords it begins with, itself included and not.
  std::vector<std::int32_t> lowest_within_;
  std::vector<std::int32_t> lowest_before_;
  std::vector<std::size_t> shifts_begin_;  // by keyword, and one past the last: its first entry
  std::vector<ShiftedReach> shifts_;       // by keyword, from bytes 1 to 74 (fewer if shorter)
  std::size_t longest_ = 0;
  std::int32_t first_record_ = 0;  // the lowest record held, or 0
};

}  // namespace veldrano
