#pragma once
// The area line rewrite: an "Area PC-DISTR" line takes the replacement line of the first
// keyword found from line 5 on, searching lines, then records in file order, then columns 6 to
// 80.

#include <memory>

#include "conversion/keyword_search.hpp"
#include "conversion/run_state.hpp"
#include "services/break_check.hpp"

namespace veldrano {

class AreaRewrite {
 public:
  // Runs the search for line K of the current ticket; on a hit A(K) becomes V(UM), and M, UM
  // and J tell where the hit stood. The keyword table is read-only once loaded, so the
  // automaton is built at the first search and kept.
  void run(RunState& state, BreakCheck& statement, Counter K);

 private:
  std::unique_ptr<KeywordSearch> search_;
};

}  // namespace veldrano
