#pragma once
// The directory a run moves a ticket into when its failure would stop every run (--set-aside),
// opened at the start of the run with all a move into it needs checked, so that one the run may
// not use or trust is refused before anything is touched.

#include <string>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

struct SetAsideDirectory {
  UniqueFd fd;
  std::string problem;  // empty when it is open; else what is wrong and how to mend it
};

// Opens the directory at path (made when missing: mode 0755, or 0775 when the inbound's group
// may write the inbound, less the umask), never through a symbolic link. Refused: not a directory;
// not on the working directory's (the inbound's) file system, or the inbound itself; owned by
// neither this user nor the inbound's owner; writable by others, or by its group unless that is the
// inbound's group and may write the inbound. A directory made here and then refused is removed
// again.
SetAsideDirectory open_set_aside_directory(const std::string& path);

}  // namespace veldrano::platform
