#pragma once
// Why an entry of the working directory that `ls` shows is not a file of the DOS view: the
// answers --explain and the run's log give a sysop.

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_view.hpp"

namespace veldrano::platform {

enum class Unseen {
  kNone,       // a visible file
  kMissing,    // no entry of this real name
  kTemporary,  // ".veldrano-...": a file a run is writing
  kDotName,    // any other name beginning with a dot
  kSymlink,
  kDirectory,
  kNotRegular,  // a device, a pipe, a socket
  kNotDosName,  // not a single 8.3 DOS name ("PSNODELIST.TIC", "ps:x.tic")
  kCaseTwin,    // another entry of the same DOS name wins
};

struct Visibility {
  Unseen why = Unseen::kMissing;
  std::string dos;     // the DOS name the entry folds to, when it has one
  std::string winner;  // kCaseTwin: the real name of the entry that wins
};

// The visibility of the entry of this real name in the working directory.
Visibility visibility_of(DosView& dos, std::string_view real);

// The real names of the working directory's entries, in byte order; empty when it cannot be read.
std::vector<std::string> entry_names();

}  // namespace veldrano::platform
