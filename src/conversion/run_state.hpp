#pragma once
// The run's own data: the ticket name, the three string tables and the counters, alive from
// start to end of the run and never cleared.

#include "services/text.hpp"

namespace veldrano {

struct RunState {
  String X;       // the current ticket name, one line of the listing
  StringTable U;  // keywords, upper-cased, records 1 to LL
  StringTable V;  // replacement lines, as read
  StringTable A;  // the current ticket's lines 1 to I
  Counter LL = 0;
  Counter I = 0;
  Counter K = 0;
  Counter M = 0;
  Counter UM = 0;
  Counter J = 0;
};

}  // namespace veldrano
