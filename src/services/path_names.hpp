#pragma once
// Path names in the program's DOS world (drive C, working directory the root), delete and
// rename.

#include <string>
#include <string_view>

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
FullName full_name(std::string_view name, Site site = Site::current());

// Deletes every ordinary file that the name matches (wildcards allowed in the last component).
void delete_files(const OpenFiles& open_files, platform::DosView& dos, std::string_view name,
                  Site site = Site::current());

// Gives the existing file the new name.
void rename_file(const OpenFiles& open_files, platform::DosView& dos, std::string_view existing,
                 std::string_view new_name, Site site = Site::current());

}  // namespace veldrano
