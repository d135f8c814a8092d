/*
 * Appends mapping records after entry LL, checking for a break between steps.
 */
#include "conversion/mapping_table.hpp"

#include "services/field_reader.hpp"

namespace veldrano {

void load_mapping(RunState& s, Channels& channels, BreakCheck& statement) {
  while (statement(), !channels.at_end(1)) {
    statement();
    // A failed read leaves LL counting the unfinished record.
    s.LL += 1;
    statement();
    read_field(channels, 1, s.U.at(s.LL));
    read_field(channels, 1, s.V.at(s.LL));
    statement();
    assign(s.U.at(s.LL), upper(s.U.at(s.LL)));
  }
}

}  // namespace veldrano
