// The area search on the worst case within the table limits: a ticket of 400 lines of 100
// characters with the area line on line 2, and 400 keywords that never occur, so every line
// from the fifth on is searched to its end. Two kinds of keyword: ones whose bytes never occur
// in the lines, and ones that begin with a word of the lines and fail only at their "-" suffix
// (as in bench/run.sh --worst), so that the search is inside a keyword at nearly every byte. The
// fast search is measured beside the nested loops it replaces (record by record, column by
// column, one substring each).
//
// A third kind is the worst case of the limits themselves (as in bench/run.sh --worst
// --long-keywords): lines of 32,766 bytes, and keywords of 32,004 bytes that share a head of
// 32,000 which each line holds from every start column. The nested loops take minutes there and
// are left out; building the search, which reads each keyword from 74 of its bytes on, is
// measured on its own.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "conversion/area_rewrite.hpp"
#include "conversion/ticket_conversion.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

constexpr int kLines = 400;
constexpr int kRecords = 400;

const std::vector<std::string> kWords = {
    "collection",    "of",      "old",        "small",    "useful",  "programs", "for",
    "the",           "weekly",  "update",     "with",     "fixes",   "and",      "new",
    "features",      "release", "notes",      "included", "version", "full",     "source",
    "documentation", "code",    "registered", "copy",     "demo",    "levels",   "sounds",
    "pictures",      "texts",   "utilities",  "helpers",  "scripts", "offline",  "reader",
    "list",          "files",   "area",       "node",     "point",   "echo",     "conference",
    "archive",       "packed",  "manual",     "guide",    "tips"};

enum class Keywords { kForeignBytes, kWordsOfTheText, kLongSharedHead };

constexpr std::size_t kLongHead = 32000;
constexpr std::size_t kLongestLine = 32766;

RunState long_worst_case() {
  RunState s;
  const std::string line = "Desc " + std::string(kLongHead, 'a') + "-";
  for (int number = 1; number <= kLines; ++number) {
    s.A.at(Counter(number), kTestSite) = line + std::string(kLongestLine - line.size(), 'a');
  }
  s.A.at(2, kTestSite) = std::string(kAreaLine);
  s.I = kLines;
  for (int record = 1; record <= kRecords; ++record) {
    s.U.at(Counter(record), kTestSite) =
        std::string(kLongHead, 'A') + "-" + std::to_string(1000 + record);
    s.V.at(Counter(record), kTestSite) = "Area PC-" + std::to_string(record);
  }
  s.LL = kRecords;
  return s;
}

RunState worst_case(Keywords kind) {
  if (kind == Keywords::kLongSharedHead) return long_worst_case();
  RunState s;
  std::mt19937 random(7);
  auto letters = [&] {
    std::string text = "Desc ";
    for (int i = 0; i < 95; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  auto words = [&] {
    std::string text = "Desc";
    while (text.size() < 100) text += ' ' + kWords[random() % kWords.size()];
    return text.substr(0, 100);
  };
  for (int line = 1; line <= kLines; ++line) {
    s.A.at(Counter(line), kTestSite) = kind == Keywords::kForeignBytes ? letters() : words();
  }
  s.A.at(2, kTestSite) = std::string(kAreaLine);
  s.I = kLines;
  for (int record = 1; record <= kRecords; ++record) {
    std::string number = std::to_string(record);
    // Neither digits nor "-" occur in the lines, so no keyword is ever found.
    s.U.at(Counter(record), kTestSite) =
        kind == Keywords::kForeignBytes
            ? "K" + number + "X"
            : upper(kWords[record % kWords.size()], kTestSite) + "-" + number;
    s.V.at(Counter(record), kTestSite) = "Area PC-" + number;
  }
  s.LL = kRecords;
  return s;
}

void FastSearch(benchmark::State& state, Keywords kind) {
  RunState s = worst_case(kind);
  BreakCheck statement(nullptr);
  AreaRewrite rewrite;
  std::vector<std::string_view> lines;
  for (int line = 1; line <= kLines; ++line) lines.push_back(s.A.at(Counter(line), kTestSite));
  for (auto _ : state) {
    AreaSearch found = rewrite.search(s, lines, statement);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kRecords * 75);
}
BENCHMARK_CAPTURE(FastSearch, ForeignBytes, Keywords::kForeignBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FastSearch, WordsOfTheText, Keywords::kWordsOfTheText)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FastSearch, LongSharedHead, Keywords::kLongSharedHead)
    ->Unit(benchmark::kMillisecond);

void BuildSearch(benchmark::State& state, Keywords kind) {
  RunState s = worst_case(kind);
  std::vector<std::string_view> keywords;
  for (int record = 1; record <= kRecords; ++record)
    keywords.push_back(s.U.at(Counter(record), kTestSite));
  for (auto _ : state) {
    KeywordSearch search(keywords);
    benchmark::DoNotOptimize(search);
  }
}
BENCHMARK_CAPTURE(BuildSearch, WordsOfTheText, Keywords::kWordsOfTheText)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BuildSearch, LongSharedHead, Keywords::kLongSharedHead)
    ->Unit(benchmark::kMillisecond);

void NestedLoops(benchmark::State& state, Keywords kind) {
  RunState s = worst_case(kind);
  String part;
  for (auto _ : state) {
    bool hit = false;
    for (s.M = 5; s.M <= s.I && !hit; s.M += 1) {
      for (s.UM = 1; s.UM <= s.LL && !hit; s.UM += 1) {
        const String& keyword = s.U.at(s.UM, kTestSite);
        for (s.J = 6; s.J <= 80 && !hit; s.J += 1) {
          upper_into(std::string_view(s.A.at(s.M, kTestSite)).substr(int(s.J) - 1, keyword.size()),
                     part, kTestSite);
          hit = part == keyword;
        }
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kRecords * 75);
}
BENCHMARK_CAPTURE(NestedLoops, ForeignBytes, Keywords::kForeignBytes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NestedLoops, WordsOfTheText, Keywords::kWordsOfTheText)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldrano
