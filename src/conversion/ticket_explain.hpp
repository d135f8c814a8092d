#pragma once
// veldrano --explain NAME...: shows what the run would do with each ticket named, or with every
// ticket a DOS pattern matches (a dry run of the inbound), using the run's own readers, mapping
// load and area search, without writing, deleting or renaming anything; and says why the run
// does not see a file that is there.

#include <span>
#include <string_view>

#include "services/runtime.hpp"

namespace veldrano {

// Exit status: 0 when every ticket would convert, 2 when the run would fail on one or does not
// see one that is named.
int explain_tickets(Runtime& runtime, std::span<const std::string_view> names);

}  // namespace veldrano
