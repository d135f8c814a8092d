// The area search's inner loop over the text primitives: every line from the fifth on is
// upper-cased once into a reused buffer, then each keyword is compared at columns 6 to 80.
// The allocating form (a new string per substring and per upper-casing) is measured beside it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "services/text.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

constexpr int kLines = 40;
constexpr int kKeywords = 100;

struct Ticket {
  StringTable A;
  StringTable U;
  Counter I = kLines;
  Counter LL = kKeywords;
};

// The bytes of a line from column J (counted from 1) for n bytes, none past its end.
std::string_view column(std::string_view line, int J, int n) {
  return line.substr(std::min(line.size(), static_cast<std::size_t>(J - 1)),
                     static_cast<std::size_t>(n));
}

// A ticket whose lines hold none of the keywords, so every search runs to the end.
const Ticket& ticket() {
  static const Ticket t = [] {
    Ticket t;
    for (Counter M = 1; M <= t.I; ++M) {
      t.A.at(M, kTestSite) = "Desc line " + std::to_string(static_cast<int>(M)) +
                             " of a file description, long enough to pass column eighty.";
    }
    for (Counter UM = 1; UM <= t.LL; ++UM) {
      t.U.at(UM, kTestSite) = "KEYWORD" + std::to_string(static_cast<int>(UM));
    }
    return t;
  }();
  return t;
}

void BM_AreaSearchHotForms(benchmark::State& state) {
  const Ticket& t = ticket();
  String line;
  for (auto _ : state) {
    int hits = 0;
    for (Counter M = 5; M <= t.I; ++M) {
      upper_into(t.A.at(M, kTestSite), line, kTestSite);
      for (Counter UM = 1; UM <= t.LL; ++UM) {
        const String& keyword = t.U.at(UM, kTestSite);
        const int length = static_cast<int>(keyword.size());
        for (int J = 6; J <= 80; ++J) hits += column(line, J, length) == keyword;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kKeywords * 75);
}
BENCHMARK(BM_AreaSearchHotForms);

void BM_AreaSearchAllocating(benchmark::State& state) {
  const Ticket& t = ticket();
  for (auto _ : state) {
    int hits = 0;
    for (Counter M = 5; M <= t.I; ++M) {
      for (Counter UM = 1; UM <= t.LL; ++UM) {
        const String& keyword = t.U.at(UM, kTestSite);
        const int length = static_cast<int>(keyword.size());
        for (int J = 6; J <= 80; ++J)
          hits += upper(String(column(t.A.at(M, kTestSite), J, length)), kTestSite) == keyword;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * (kLines - 4) * kKeywords * 75);
}
BENCHMARK(BM_AreaSearchAllocating);

}  // namespace
}  // namespace veldrano

BENCHMARK_MAIN();
