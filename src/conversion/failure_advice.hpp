#pragma once
// What a sysop can do about a numbered failure the run meets, in a few words: what --explain
// tells for a ticket's step and what a run's standard error tells of a failure it routes or
// stops on.

#include <string>
#include <string_view>

namespace veldrano {

// What to do about failure number on file, the file the step concerns, with the errno behind
// it (0 when there is none): the run's own words where they tell more than the errno, else what
// the errno means.
std::string fix_for(int number, int error, std::string_view file);

}  // namespace veldrano
