#pragma once
// What a sysop can do about a numbered failure the run meets, in a few words: what --explain
// tells for a ticket's step and what a run's standard error tells of a failure it routes or
// stops on.

#include <string>
#include <string_view>

namespace veldrano {

// What to do about failure number on file, the file the step concerns.
std::string fix_for(int number, std::string_view file);

}  // namespace veldrano
