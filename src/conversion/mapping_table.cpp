#include "conversion/mapping_table.hpp"

#include "conversion/sites.hpp"
#include "services/field_reader.hpp"

namespace veldrano {

void load_mapping(RunState& s, Channels& channels, BreakCheck& statement) {
  while (statement(sites::kLoadLoopTest), !channels.at_end(1, sites::kLoadAtEnd)) {
    statement(sites::kLoadCountStatement);
    s.LL += 1;
    statement(sites::kLoadReadStatement);
    read_field(channels, 1, s.U.at(s.LL, sites::kLoadKeywordRecord), sites::kLoadKeywordField);
    read_field(channels, 1, s.V.at(s.LL, sites::kLoadReplacementRecord),
               sites::kLoadReplacementField);
    statement(sites::kLoadUpperStatement);
    assign(s.U.at(s.LL, sites::kLoadUpperTarget),
           upper(s.U.at(s.LL, sites::kLoadUpperSource), sites::kLoadUpperText),
           sites::kLoadUpperAssign);
  }
}

}  // namespace veldrano
