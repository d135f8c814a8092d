#pragma once
// The DOS name rules as a pure function: a file name, the current drive and the current
// directory give the full path name and the wildcard flag, or why the name is refused.

#include <string>
#include <string_view>

namespace veldrano::platform {

enum class NameError {
  kNone,
  kBadName,      // a refused character, a bad dot, too long, or climbing above the root
  kNoSuchDrive,  // a drive other than the current one
};

struct NameRulesResult {
  NameError error = NameError::kNone;
  std::string path;       // "D:\WORK\IN\TICINFO.DAT"; at most 128 characters
  bool wildcard = false;  // the last component holds '*' or '?'
};

// current_drive is an upper-case letter and the only drive that exists; current_directory is
// given without drive and without leading or trailing backslash ("" for the root, "WORK\IN").
NameRulesResult apply_name_rules(std::string_view name, char current_drive,
                                 std::string_view current_directory);

// The DOS name of one real directory entry: the entry's name put through the name rules as a
// single component, upper-cased 8.3 form ("ps01.tic" gives "PS01.TIC"); empty when the name is
// not a valid single DOS name (a second dot, a refused character, a separator, '*' or '?', a
// leading dot, or empty).
std::string dos_name_of(std::string_view entry_name);
// Whether a path component is a DOS name exactly as the name rules give it.
bool is_dos_name(std::string_view component);

// DOS wildcard match of a DOS name against a pattern component ("PS*.TIC"), name part and
// extension matched separately, '*' matching the rest of its part and '?' one character or
// none at the end of a part; letters compared without regard to case.
bool matches_dos_pattern(std::string_view dos_name, std::string_view pattern);

}  // namespace veldrano::platform
