#include "conversion/keyword_search.hpp"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>
#include <utility>

#include "services/text.hpp"

namespace veldrano {

namespace {

constexpr std::size_t kFirstStart = kFirstKeywordColumn - 1;

// An upper-cased line holds no a to z, so a keyword holding one never matches: it is emptied.
std::vector<std::string_view> without_lower_case(std::vector<std::string_view> keywords) {
  for (std::string_view& keyword : keywords) {
    if (std::any_of(keyword.begin(), keyword.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      keyword = {};
    }
  }
  return keywords;
}

// A rough count of a byte per 10,000 bytes of ticket text: letters (in either case) as in
// English, the digits and punctuation of addresses, dates and file names; all others are rare.
int commonness(unsigned char byte) {
  static constexpr std::array<std::uint16_t, 26> kLetters = {
      650, 120, 230, 330, 1000, 180, 160, 400, 600, 10,  60, 330, 200,  // A to M
      570, 600, 150, 10,  500,  520, 700, 230, 80,  160, 15, 160, 7};   // N to Z
  if (byte >= 'A' && byte <= 'Z') return kLetters[byte - 'A'];
  if (byte >= '0' && byte <= '9') return 100;
  switch (byte) {
    case ' ':
      return 1500;
    case '.':
    case ',':
      return 100;
    case '-':
    case '/':
    case ':':
      return 30;
    default:
      return byte >= 0x20 && byte < 0x7F ? 5 : 1;
  }
}

}  // namespace

KeywordSearch::KeywordSearch(std::vector<std::string_view> keywords, std::size_t table_bytes)
    : keywords_(without_lower_case(std::move(keywords))),
      table_length_(choose_table_length(table_bytes)),
      longer_(take_longer_keywords()) {
  assign_classes();
  std::size_t states = count_states(table_length_);
  states_.reserve(states);
  table_.assign(classes_ * states, 0);
  for (int byte = 0; byte < 256; ++byte) rows_[byte] = &table_[class_of_[byte] * states];
  add_keywords(states);
  link_states();
  choose_rare_bytes();
}

// The keywords longer than the table takes, by record, leaving the table's own in keywords_.
std::vector<std::string_view> KeywordSearch::take_longer_keywords() {
  std::vector<std::string_view> longer(keywords_.size());
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    if (keywords_[i].size() > table_length_) longer[i] = std::exchange(keywords_[i], {});
  }
  return longer;
}

// Few and rare bytes such that every keyword holds one: greedily the byte that is rarest for the
// keywords it adds. Keywords are upper case here; a letter is sought in both cases.
void KeywordSearch::choose_rare_bytes() {
  // By keyword: its bytes, emptied once it holds a chosen one.
  std::vector<std::pair<std::string_view, std::bitset<256>>> holds;
  std::array<int, 256> holding{};  // by byte: the keywords without a chosen byte that hold it
  for (std::string_view keyword : keywords_) {
    if (keyword.empty()) continue;
    std::bitset<256>& bytes = holds.emplace_back(keyword, std::bitset<256>()).second;
    for (unsigned char byte : keyword) {
      if (!bytes[byte]) ++holding[byte];
      bytes.set(byte);
    }
  }
  for (std::size_t left = holds.size(); left > 0;) {
    int best = -1;
    for (int byte = 0; byte < 256; ++byte) {
      if (holding[byte] == 0) continue;
      if (best < 0 || commonness(static_cast<unsigned char>(byte)) * holding[best] <
                          commonness(static_cast<unsigned char>(best)) * holding[byte]) {
        best = byte;
      }
    }
    rare_[best] = true;
    if (best >= 'A' && best <= 'Z') rare_[best - 'A' + 'a'] = true;
    for (auto& [keyword, bytes] : holds) {
      if (!bytes[best]) continue;
      for (unsigned char byte : keyword) {
        if (bytes[byte]) --holding[byte];
        bytes.reset(byte);
      }
      --left;
    }
  }
  for (std::string_view keyword : keywords_) {
    std::size_t offset = 0;
    while (offset < keyword.size() && !rare_[static_cast<unsigned char>(keyword[offset])]) ++offset;
    if (offset < keyword.size()) rare_offset_ = std::max(rare_offset_, offset);
  }
  for (int byte = 0; byte < 256; ++byte) {
    if (rare_[byte]) rare_bytes_.push_back(static_cast<char>(byte));
  }
}

// The longest keywords whose table fits the budget and whose states a cell can name; keywords
// of one byte have at most 231 states.
std::size_t KeywordSearch::choose_table_length(std::size_t table_bytes) const {
  for (std::size_t length = kLongestInTable; length > 1; --length) {
    std::size_t states = count_states(length);
    if (states <= static_cast<std::size_t>(std::numeric_limits<Cell>::max()) &&
        states * count_classes(length) * sizeof(Cell) <= table_bytes) {
      return length;
    }
  }
  return 1;
}

// The bytes that occur in the keywords of up to `length` bytes, and one class for all others.
std::size_t KeywordSearch::count_classes(std::size_t length) const {
  std::array<bool, 256> seen{};
  std::size_t classes = 1;
  for (std::string_view keyword : keywords_) {
    if (keyword.size() > length) continue;
    for (unsigned char byte : keyword) {
      if (!seen[byte]) ++classes;
      seen[byte] = true;
    }
  }
  return classes;
}

// The root and one state per distinct non-empty prefix of a keyword of up to `length` bytes:
// over those keywords in sorted order, each adds the prefixes it does not share with the one
// before.
std::size_t KeywordSearch::count_states(std::size_t length) const {
  std::vector<std::string_view> held;
  for (std::string_view keyword : keywords_) {
    if (keyword.size() <= length) held.push_back(keyword);
  }
  std::sort(held.begin(), held.end());
  std::size_t states = 1;
  std::string_view previous;
  for (std::string_view keyword : held) {
    std::size_t shared = 0;
    while (shared < keyword.size() && shared < previous.size() &&
           keyword[shared] == previous[shared]) {
      ++shared;
    }
    states += keyword.size() - shared;
    previous = keyword;
  }
  return states;
}

void KeywordSearch::assign_classes() {
  for (std::string_view keyword : keywords_) {
    for (unsigned char byte : keyword) {
      if (class_of_[byte] == 0) class_of_[byte] = static_cast<std::uint8_t>(classes_++);
    }
  }
  for (int byte = 'a'; byte <= 'z'; ++byte) class_of_[byte] = class_of_[byte - 'a' + 'A'];
}

// The trie of the keywords; a cell of 0 is "no child" here, as no keyword leads back to the
// root. Of records with the same keyword, the first takes its state.
void KeywordSearch::add_keywords(std::size_t stride) {
  states_.emplace_back();
  std::size_t longest = 0;
  for (std::size_t i = 0; i < keywords_.size(); ++i) {
    if (keywords_[i].empty()) continue;
    std::int32_t state = 0;
    for (unsigned char byte : keywords_[i]) {
      Cell& cell = table_[class_of_[byte] * stride + state];
      if (cell == 0) {
        cell = static_cast<Cell>(states_.size());
        states_.push_back({.depth = states_[state].depth + 1});
      }
      state = cell;
    }
    std::int32_t record = static_cast<std::int32_t>(i + 1);
    if (states_[state].record == 0) states_[state].record = record;
    if (first_record_ == 0) first_record_ = record;
    longest = std::max(longest, static_cast<std::size_t>(states_[state].depth));
  }
  scan_end_ = longest == 0 ? 0 : kLastKeywordColumn - 1 + longest;
}

// Breadth first from the root: each state's fail state is shallower, so its cells are final
// when the state takes the ones it lacks from it. Last, the cells that lead to a state with an
// output are marked.
void KeywordSearch::link_states() {
  const std::size_t stride = states_.size();
  std::vector<std::int32_t> fail(stride, 0);
  std::vector<std::int32_t> queue;
  queue.reserve(stride);
  for (std::size_t c = 1; c < classes_; ++c) {
    if (table_[c * stride] != 0) queue.push_back(table_[c * stride]);
  }
  for (std::size_t next = 0; next < queue.size(); ++next) {
    std::int32_t state = queue[next];
    State& current = states_[state];
    current.next_output = states_[fail[state]].output;
    current.output = current.record != 0 ? state : current.next_output;
    for (std::size_t c = 1; c < classes_; ++c) {
      Cell& cell = table_[c * stride + state];
      Cell fail_cell = table_[c * stride + fail[state]];
      if (cell == 0) {
        cell = fail_cell;
      } else {
        fail[cell] = fail_cell;
        queue.push_back(cell);
      }
    }
  }
  for (Cell& cell : table_) {
    if (states_[cell].output >= 0) cell = static_cast<Cell>(~cell);
  }
}

// The first byte of the line that is one of the rare bytes where it can lie (the keyword
// starting by column 80), or npos. A few rare bytes are each sought with memchr, which takes
// many bytes at a step, each search ending where the one before found its byte.
std::size_t KeywordSearch::first_rare_byte(std::string_view line) const {
  std::size_t end = std::min(line.size(), kLastKeywordColumn + rare_offset_);
  if (end <= kFirstStart) return std::string_view::npos;
  if (rare_bytes_.size() <= kFewRareBytes) {
    std::size_t found = std::string_view::npos;
    for (char byte : rare_bytes_) {
      if (const void* at = std::memchr(line.data() + kFirstStart, byte, end - kFirstStart)) {
        end = found = static_cast<std::size_t>(static_cast<const char*>(at) - line.data());
      }
    }
    return found;
  }
  for (std::size_t at = kFirstStart; at < end; ++at) {
    if (rare_[static_cast<unsigned char>(line[at])]) return at;
  }
  return std::string_view::npos;
}

// The table's hit, then a lower record's among the longer keywords.
KeywordHit KeywordSearch::find(std::string_view line) const {
  KeywordHit best;
  const std::size_t end = std::min(line.size(), scan_end_);
  const std::size_t rare = first_rare_byte(line);
  if (rare != std::string_view::npos) {
    std::ptrdiff_t state = 0;
    for (std::size_t at = std::max(kFirstStart, rare - std::min(rare, rare_offset_)); at < end;
         ++at) {
      state = rows_[static_cast<unsigned char>(line[at])][state];
      if (state >= 0) continue;
      state = ~state;
      take_hits(at, static_cast<std::int32_t>(state), best);
      if (best.record == first_record_) break;  // no record of the table can do better
    }
  }
  if (!longer_.holds_below(best.record)) return best;
  const KeywordHit longer = longer_.find(line, best.record);
  return longer.record != 0 ? longer : best;
}

// The keywords that end at byte `at`, longest first, so their columns only grow: a later hit of
// a record already found lies further right, and only a lower record can do better.
void KeywordSearch::take_hits(std::size_t at, std::int32_t state, KeywordHit& best) const {
  for (std::int32_t out = states_[state].output; out >= 0; out = states_[out].next_output) {
    const State& match = states_[out];
    int column = static_cast<int>(at) + 2 - match.depth;
    if (column > kLastKeywordColumn) return;
    if (best.record == 0 || match.record < best.record) best = {match.record, column};
  }
}

}  // namespace veldrano
