#pragma once
// veldrano --check: loads veldrano.dat exactly as the run would and reports the records as
// loaded and what a sysop should know about them. Changes no file.

#include "services/runtime.hpp"

namespace veldrano {

// Exit status: 0 when clean, 1 with warnings, 2 when the file cannot be read.
int check_mapping(Runtime& runtime);

}  // namespace veldrano
