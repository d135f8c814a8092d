#include "conversion/long_keyword_search.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "conversion/sites.hpp"
#include "services/text.hpp"

namespace veldrano {

namespace {

constexpr std::size_t kFirstStart = kFirstKeywordColumn - 1;
// A start lies at most this far past the start its reach was read from.
constexpr std::size_t kLongestShift = kLastKeywordColumn - kFirstKeywordColumn;

// The length of the longest common prefix; equal blocks are passed over by memcmp.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 64;
  const std::size_t length = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (length - at >= kBlock && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) {
    at += kBlock;
  }
  while (at < length && a[at] == b[at]) ++at;
  return at;
}

// The lower of two records, 0 being none.
std::int32_t lower_record(std::int32_t a, std::int32_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return std::min(a, b);
}

}  // namespace

LongKeywordSearch::LongKeywordSearch(const std::vector<std::string_view>& keywords) {
  take_keywords(keywords);
  link_shared_lengths();
  link_prefixes();
  reach_from_shifts();
}

// The distinct keywords in byte order, each with the lowest record that has it.
void LongKeywordSearch::take_keywords(const std::vector<std::string_view>& keywords) {
  std::vector<std::pair<std::string_view, std::int32_t>> held;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (!keywords[i].empty()) held.emplace_back(keywords[i], static_cast<std::int32_t>(i + 1));
  }
  std::sort(held.begin(), held.end());
  for (const auto& [keyword, record] : held) {
    if (!keywords_.empty() && keywords_.back() == keyword) continue;
    keywords_.push_back(keyword);
    records_.push_back(record);
    longest_ = std::max(longest_, keyword.size());
    first_record_ = lower_record(first_record_, record);
  }
  first_with_byte_.fill(-1);
  for (std::size_t i = keywords_.size(); i-- > 0;) {
    first_with_byte_[static_cast<unsigned char>(keywords_[i][0])] = static_cast<std::int32_t>(i);
  }
}

// The lengths each keyword shares with the one before, and their least over every run of 2^k
// keywords, so that the keywords sharing a prefix are found by halving steps.
void LongKeywordSearch::link_shared_lengths() {
  const std::size_t count = keywords_.size();
  std::vector<std::int32_t>& shared = least_shared_.emplace_back(count, 0);
  for (std::size_t i = 1; i < count; ++i) {
    shared[i] = static_cast<std::int32_t>(common_prefix(keywords_[i - 1], keywords_[i]));
  }
  for (std::size_t run = 2; run <= count; run *= 2) {
    const std::vector<std::int32_t>& half = least_shared_.back();
    std::vector<std::int32_t> level(count - run + 1);
    for (std::size_t i = 0; i < level.size(); ++i) {
      level[i] = std::min(half[i], half[i + run / 2]);
    }
    least_shared_.push_back(std::move(level));
  }
}

// In byte order, the keywords a keyword begins with come before it, and every keyword between
// one of them and it begins with that one too: a chain of them, shortest first, follows the
// order.
void LongKeywordSearch::link_prefixes() {
  lowest_within_.resize(keywords_.size());
  lowest_before_.resize(keywords_.size());
  std::vector<std::int32_t> chain;
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    while (!chain.empty() && !keywords_[i].starts_with(keywords_[chain.back()])) chain.pop_back();
    lowest_before_[i] = chain.empty() ? 0 : lowest_within_[chain.back()];
    lowest_within_[i] = lower_record(records_[i], lowest_before_[i]);
    chain.push_back(static_cast<std::int32_t>(i));
  }
}

void LongKeywordSearch::reach_from_shifts() {
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    shifts_begin_.push_back(shifts_.size());
    for (std::size_t shift = 1; shift <= kLongestShift && shift < keywords_[i].size(); ++shift) {
      Reach reach = extend(keywords_[i], shift, {});
      shifts_.push_back({reach, lowest_record(reach)});
    }
  }
  shifts_begin_.push_back(shifts_.size());
}

// The first keyword that shares the reach's text, by halving steps back from its keyword.
std::int32_t LongKeywordSearch::first_sharing(Reach reach) const {
  std::int32_t at = reach.keyword;
  for (std::size_t k = least_shared_.size(); k-- > 0;) {
    const std::int32_t run = std::int32_t{1} << k;
    if (at - run >= 0 && least_shared_[k][at - run + 1] >= reach.length) at -= run;
  }
  return at;
}

// The last keyword that shares the reach's text.
std::int32_t LongKeywordSearch::last_sharing(Reach reach) const {
  const auto count = static_cast<std::int32_t>(keywords_.size());
  std::int32_t at = reach.keyword;
  for (std::size_t k = least_shared_.size(); k-- > 0;) {
    const std::int32_t run = std::int32_t{1} << k;
    if (at + run < count && least_shared_[k][at + 1] >= reach.length) at += run;
  }
  return at;
}

// A keyword that begins with the reach's text and then `byte`, or -1. Those that share the
// text lie side by side; the one that is the text itself, if any, comes first, and the others
// are in the order of their next byte.
std::int32_t LongKeywordSearch::next_keyword(Reach reach, unsigned char byte) const {
  const std::size_t length = static_cast<std::size_t>(reach.length);
  if (length == 0) return first_with_byte_[byte];
  std::int32_t first = first_sharing(reach);
  const std::int32_t last = last_sharing(reach);
  if (keywords_[first].size() == length) ++first;
  auto end = keywords_.begin() + last + 1;
  auto found = std::lower_bound(keywords_.begin() + first, end, byte,
                                [length](std::string_view keyword, unsigned char wanted) {
                                  return static_cast<unsigned char>(keyword[length]) < wanted;
                                });
  if (found == end || static_cast<unsigned char>((*found)[length]) != byte) return -1;
  return static_cast<std::int32_t>(found - keywords_.begin());
}

// The reach from `start` in an upper-case text, given that it begins with `reach`.
LongKeywordSearch::Reach LongKeywordSearch::extend(std::string_view text, std::size_t start,
                                                   Reach reach) const {
  for (;;) {
    std::size_t at = start + static_cast<std::size_t>(reach.length);
    std::string_view keyword = keywords_[reach.keyword];
    at += common_prefix(text.substr(at), keyword.substr(static_cast<std::size_t>(reach.length)));
    reach.length = static_cast<std::int32_t>(at - start);
    if (at == text.size()) return reach;
    std::int32_t next = next_keyword(reach, static_cast<unsigned char>(text[at]));
    if (next < 0) return reach;
    reach.keyword = next;
  }
}

// The keywords the reach's text begins with are the one that is the text, which comes first
// among those that share it, and those that this first one begins with.
std::int32_t LongKeywordSearch::lowest_record(Reach reach) const {
  if (reach.length == 0) return 0;
  const std::int32_t first = first_sharing(reach);
  return keywords_[first].size() == static_cast<std::size_t>(reach.length) ? lowest_within_[first]
                                                                           : lowest_before_[first];
}

KeywordHit LongKeywordSearch::find(std::string_view line, int below) const {
  KeywordHit best;
  if (!holds_below(below)) return best;
  // No keyword that starts by column 80 goes past `end`.
  const std::size_t end = std::min(line.size(), kLastKeywordColumn - 1 + longest_);
  const std::size_t last_start = std::min<std::size_t>(end, kLastKeywordColumn);
  if (last_start <= kFirstStart) return best;
  const String text = upper(line.substr(0, end), sites::kLongSearchUpper);
  // The reach read from the line last, from `read_from`.
  Reach read;
  std::size_t read_from = kFirstStart;
  for (std::size_t start = kFirstStart; start < last_start; ++start) {
    const auto shift = static_cast<std::int32_t>(start - read_from);
    std::int32_t record = 0;
    if (shift < read.length) {
      const ShiftedReach& shifted = shifts_[shifts_begin_[read.keyword] + shift - 1];
      if (shifted.reach.length < read.length - shift) {
        record = shifted.record;
      } else {
        read = extend(text, start, {shifted.reach.keyword, read.length - shift});
        read_from = start;
        record = lowest_record(read);
      }
    } else {
      read = extend(text, start, {});
      read_from = start;
      record = lowest_record(read);
    }
    if (record != 0 && (below == 0 || record < below)) {
      below = record;
      best = {record, static_cast<int>(start) + 1};
      if (record == first_record_) break;
    }
  }
  return best;
}

}  // namespace veldrano
