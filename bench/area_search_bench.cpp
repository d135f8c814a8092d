// The area search on the worst case within the table limits: a ticket of 400 lines of 100
// characters with the area line on line 2, and 400 keywords that never occur, so every line
// from the fifth on is searched to its end. The fast search is measured beside the nested
// loops it replaces (record by record, column by column, one substring each).

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "conversion/area_rewrite.hpp"
#include "conversion/ticket_conversion.hpp"
#include "platform/signals.hpp"

namespace veldrano {
namespace {

constexpr int kLines = 400;
constexpr int kRecords = 400;

RunState worst_case() {
  RunState s;
  std::mt19937 random(7);
  auto letters = [&](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  for (int line = 1; line <= kLines; ++line) s.A.at(Counter(line)) = "Desc " + letters(95);
  s.A.at(2) = std::string(kAreaLine);
  s.I = kLines;
  for (int record = 1; record <= kRecords; ++record) {
    // Digits never occur in the lines, so no keyword is ever found.
    s.U.at(Counter(record)) = "K" + std::to_string(record) + "X";
    s.V.at(Counter(record)) = "Area PC-" + std::to_string(record);
  }
  s.LL = kRecords;
  return s;
}

void FastSearch(benchmark::State& state) {
  RunState s = worst_case();
  platform::KeyboardWatcher watcher;
  BreakCheck statement(watcher, nullptr);
  AreaRewrite rewrite;
  for (auto _ : state) {
    rewrite.run(s, statement, 2);
    benchmark::DoNotOptimize(s.A.at(2));
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kRecords * 75);
}
BENCHMARK(FastSearch)->Unit(benchmark::kMicrosecond);

void NestedLoops(benchmark::State& state) {
  RunState s = worst_case();
  String part;
  for (auto _ : state) {
    bool hit = false;
    for (s.M = 5; s.M <= s.I && !hit; s.M += 1) {
      for (s.UM = 1; s.UM <= s.LL && !hit; s.UM += 1) {
        const String& keyword = s.U.at(s.UM);
        for (s.J = 6; s.J <= 80 && !hit; s.J += 1) {
          upper_into(std::string_view(s.A.at(s.M)).substr(int(s.J) - 1, keyword.size()), part);
          hit = part == keyword;
        }
      }
    }
    benchmark::DoNotOptimize(hit);
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kRecords * 75);
}
BENCHMARK(NestedLoops)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldrano
