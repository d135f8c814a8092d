#pragma once
// veldrano --check: loads veldrano.dat exactly as the run would and reports the records as
// loaded and what a sysop should know about them. Changes no file.

#include <string>
#include <vector>

#include "services/runtime.hpp"

namespace veldrano {

// Exit status: 0 when clean, 1 with warnings, 2 when the file cannot be read.
int check_mapping(Runtime& runtime);

// The warnings check_mapping gives, one line of text each, in its order; when the file cannot be
// read, that alone. For the log. Loads the file on channels 1 and 2, so neither may be open.
std::vector<std::string> mapping_warnings(Channels& channels, platform::DosView& dos,
                                          BreakCheck& statement);

}  // namespace veldrano
