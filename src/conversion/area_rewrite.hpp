#pragma once
// The area line rewrite: an "Area PC-DISTR" line takes the replacement line of the first
// keyword found from line 5 on, searching lines, then records in file order, then columns 6 to
// 80. The search only reads; carrying out what it found changes the run's state.

#include <memory>
#include <span>
#include <string_view>

#include "conversion/keyword_search.hpp"
#include "conversion/run_state.hpp"
#include "services/break_check.hpp"

namespace veldrano {

// Where the search for one area line ended.
struct AreaSearch {
  Counter record = 0;       // UM of the keyword found; 0 when none was
  Counter line = 0;         // M: the line it was found on, else where the search ended
  Counter column = 0;       // J: the column the keyword starts in
  bool past_table = false;  // no hit on `line`, and the records went on to an overfull table's 401
};

class AreaRewrite {
 public:
  // Searches lines 5 to I for the keywords of records 1 to LL; lines[M - 1] is line M as it
  // stands, and lines.size() is I. The break check begins each statement as in the run. The
  // keyword table is read-only once loaded, so the automaton is built at the first search and
  // kept.
  AreaSearch search(const RunState& state, std::span<const std::string_view> lines,
                    BreakCheck& statement);

 private:
  std::unique_ptr<KeywordSearch> search_;
};

// Carries out a search for line K on the run's state: M as the search left it; on a hit A(K)
// becomes V(UM), with UM and J where the hit stood. A search that went on to record 401 fails
// there with 9, at the tables' index check.
void apply_search(RunState& state, Counter K, const AreaSearch& found);

}  // namespace veldrano
