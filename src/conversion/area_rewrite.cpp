#include "conversion/area_rewrite.hpp"

#include <algorithm>
#include <utility>

#include "conversion/sites.hpp"

namespace veldrano {

namespace {

constexpr int kFirstLine = 5;
constexpr int kLastRecord = StringTable::kSize - 1;

std::unique_ptr<KeywordSearch> build_search(const RunState& s) {
  std::vector<std::string_view> keywords;
  int records = std::min(static_cast<int>(s.LL), kLastRecord);
  for (int record = 1; record <= records; ++record)
    keywords.push_back(s.U.at(Counter(record), sites::kSearchKeywords));
  return std::make_unique<KeywordSearch>(std::move(keywords));
}

}  // namespace

AreaSearch AreaRewrite::search(const RunState& s, std::span<const std::string_view> lines,
                               BreakCheck& statement) {
  if (!search_) search_ = build_search(s);
  AreaSearch found;
  const int last_line = static_cast<int>(lines.size());
  int M = kFirstLine;
  // DOTHIS
  for (; statement(sites::kSearchLineTest), M <= last_line; ++M) {
    statement(sites::kSearchLine);
    KeywordHit hit = search_->find(lines[M - 1]);
    if (hit.record != 0) {
      found.record = Counter(hit.record);
      found.column = Counter(hit.column);
      break;  // GOTIT
    }
    // No record up to 400 matched on this line: the record loop goes on to LL, and an overfull
    // load left LL at 401, an entry outside the tables.
    if (s.LL > Counter(kLastRecord)) {
      found.past_table = true;
      break;
    }
  }
  found.line = Counter(M);
  return found;
}

void apply_search(RunState& s, Counter K, const AreaSearch& found) {
  s.M = found.line;
  if (found.past_table) {
    s.UM = Counter(kLastRecord + 1);
    (void)s.U.at(s.UM, sites::kSearchPastTable);
  }
  if (found.record == 0) return;
  s.UM = found.record;
  s.J = found.column;
  assign(s.A.at(K, sites::kRewriteLine), s.V.at(s.UM, sites::kRewriteReplacement),
         sites::kRewriteAssign);
}

}  // namespace veldrano
