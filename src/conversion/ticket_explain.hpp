#pragma once
// veldrano --explain TICKET: shows what the run would do with one ticket, using the run's own
// readers, mapping load and area search, without writing, deleting or renaming anything.

#include <string_view>

#include "services/runtime.hpp"

namespace veldrano {

// Exit status: 0 when the ticket would convert, 2 when the run would fail on it.
int explain_ticket(Runtime& runtime, std::string_view ticket);

}  // namespace veldrano
