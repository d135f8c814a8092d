#pragma once
// Path names in the program's DOS world (drive C, working directory the root), and the check of
// the input of a converted copy.

#include <string>
#include <string_view>

#include "platform/copy_group.hpp"
#include "platform/dos_view.hpp"
#include "services/failure.hpp"
#include "services/open_files.hpp"

namespace veldrano {

// The program's DOS world: drive C, its working directory the root.
inline constexpr char kProgramDrive = 'C';
inline constexpr std::string_view kProgramDirectory = "";

// A name completed by the name rules: "C:\TICINFO.DAT", and whether its last component holds a
// wildcard.
struct FullName {
  std::string path;
  bool wildcard = false;
};

// The name rules for the program's current drive and directory; raises 64 or 68.
FullName full_name(std::string_view name, Site site);

// What the name of a file that was read stood for when that file was to be deleted or replaced.
enum class ReadName {
  kDone,     // the same file, unchanged: its step is set
  kOther,    // another file has taken the name; nothing was set
  kChanged,  // the same file, changed since it was read; nothing was set
};

// The full path name of a file to be written, deleted or replaced: the name rules' refusals, 64
// for a wildcard, 55 for a file open on a channel.
FullName file_operand(const OpenFiles& open_files, std::string_view name, Site site);

// The failure a refused delete or put-back of a file read raises for the errno.
int input_step_failure(platform::InputFate fate, int error);

// Sets what becomes of the input of a copy in the group: the file read under that name deleted,
// or, for a put-back, replaced by the copy in one step, once the copy is durable. The name is
// checked now as that delete or rename would check it, and must still stand for the file read,
// unchanged; any other refusal is raised as that step would raise it.
ReadName aim_input(const OpenFiles& open_files, platform::DosView& dos, platform::GroupedCopy& copy,
                   std::string_view name, platform::InputFate fate, const platform::FileState& read,
                   Site site);

}  // namespace veldrano
