#include "conversion/failure_advice.hpp"

#include <cerrno>

#include "conversion/mapping_table.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/sites.hpp"
#include "services/escaped.hpp"
#include "services/failure.hpp"
#include "services/system_errors.hpp"
#include "services/text.hpp"

namespace veldrano {

std::string fix_for(int number, int error, std::string_view file) {
  // The ticket's steps, whatever the errno.
  switch (number) {
    case err::kSubscriptOutOfRange:
      return "the run reads at most 400 lines of a ticket: have the sender split it, or move it "
             "out of the inbound";
    case err::kFileAlreadyExists:
      return escaped(file) +
             " holds other bytes (an earlier ticket of that name, or a copy the next stage has "
             "not taken yet): let the next stage take it, or move it away";
    case err::kFileNotFound:
      if (error != 0 && error != ENOENT) break;
      // As a failure names it: its DOS name.
      if (file == upper(kMappingFile, sites::kAdviceMappingName)) {
        return "no area line is rewritten in this run: put veldrano.dat, one keyword,replacement "
               "line per line, in the inbound";
      }
      if (file == kListingDosName) {
        return "the listing command did not write it (\"File creation error\"): let the run "
               "write TICINFO.DAT in the inbound (chmod u+w the directory or the file, or move "
               "the file away)";
      }
      return "the file is gone: another program took it, or the run's first walk converted it";
    case err::kBadFileName:
    case err::kDeviceUnavailable:
      return "a name the DOS name rules refuse: rename the file";
  }
  if (error != 0) {
    if (std::string advice = error_advice(error, file); !advice.empty()) return advice;
  } else {
    switch (number) {
      case err::kIllegalFunctionCall:
        return "a line of more than 32,766 bytes (or of more than a million NUL bytes) is no "
               "ticket line: move the file out of the inbound";
      case err::kPermissionDenied:
        return "another file took the name, or the file changed, while the run read it: the "
               "next run converts it";
      case err::kDiskFull:  // the system stored fewer bytes than were written
        return "the file system or a quota is full, or the copy is over the file-size limit";
    }
  }
  return "see Troubleshooting in the README";
}

}  // namespace veldrano
