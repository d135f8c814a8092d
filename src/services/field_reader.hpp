#pragma once
// The field reader: comma-separated text fields from a channel open for reading.

#include "services/channels.hpp"

namespace veldrano {

// Reads the next field into destination (left as it was on failure). A field-read request of
// several fields is several calls, each destination located just before its own call.
void read_field(Channels& channels, int number, String& destination, Site site);

}  // namespace veldrano
