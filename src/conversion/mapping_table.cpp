#include "conversion/mapping_table.hpp"

#include "services/field_reader.hpp"

namespace veldrano {

void load_mapping(RunState& s, Services& io) {
  while (io.statement(), !io.channels.at_end(1)) {
    io.statement();
    s.LL += 1;
    io.statement();
    read_field(io.channels, 1, s.U.at(s.LL));
    read_field(io.channels, 1, s.V.at(s.LL));
    io.statement();
    assign(s.U.at(s.LL), upper(s.U.at(s.LL)));
  }
}

}  // namespace veldrano
