#include "conversion/area_rewrite.hpp"

#include <algorithm>
#include <utility>

namespace veldrano {

namespace {

constexpr Counter kFirstLine = 5;
constexpr int kLastRecord = StringTable::kSize - 1;

std::unique_ptr<KeywordSearch> build_search(const RunState& s) {
  std::vector<std::string_view> keywords;
  int records = std::min(static_cast<int>(s.LL), kLastRecord);
  for (int record = 1; record <= records; ++record) keywords.push_back(s.U.at(Counter(record)));
  return std::make_unique<KeywordSearch>(std::move(keywords));
}

}  // namespace

void AreaRewrite::run(RunState& s, BreakCheck& statement, Counter K) {
  if (!search_) search_ = build_search(s);
  // DOTHIS
  for (s.M = kFirstLine; statement(), s.M <= s.I; s.M += 1) {
    statement();
    KeywordHit hit = search_->find(s.A.at(s.M));
    if (hit.record != 0) {
      s.UM = Counter(hit.record);
      s.J = Counter(hit.column);
      assign(s.A.at(K), s.V.at(s.UM));
      return;  // GOTIT
    }
    // No record up to 400 matched on this line: the record loop goes on to LL, and an overfull
    // load left LL at 401, an entry outside the tables.
    if (s.LL > Counter(kLastRecord)) {
      s.UM = Counter(kLastRecord + 1);
      (void)s.U.at(s.UM);
    }
  }
}

}  // namespace veldrano
