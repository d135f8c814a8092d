#pragma once
// Runs one command line through the command interpreter and waits for its end.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/dos_view.hpp"
#include "services/console.hpp"

namespace veldrano {

// What a command line did, as far as the run's log tells it.
struct CommandOutcome {
  enum class Kind {
    kListed,      // the built-in DIR wrote its listing into a file
    kNotWritten,  // the built-in DIR could not write it ("File creation error")
    kProgram,     // the COMSPEC program ran the line
    kOther,       // anything else: an empty line, a listing on the screen, a bad command
  } kind = Kind::kOther;
  std::size_t names = 0;  // kListed: the names written
  std::string target;     // kListed, kNotWritten: the redirection target as written
  std::string program;    // kProgram
};

// A text over 124 characters raises 5 before anything is done. With a COMSPEC entry, its value
// is started with the arguments "/C" and the text (5 when the start fails, 7 for lack of
// memory); without one, the built-in interpreter runs "DIR /B pattern > file" (or ">>"). The
// exit status of the command is not looked at.
CommandOutcome run_command_line(Console& console, platform::DosView& dos, std::string_view text,
                                Site site);

// What run_command_line would do with a listing command, found without doing it: the names the
// built-in DIR would write into its target, or the refusal that stops it writing them ("File
// creation error"). A program named by COMSPEC is not started: what would refuse its start is
// raised as its start would raise it, and its listing is taken to be the built-in one's.
struct CommandPreview {
  CommandOutcome outcome;
  platform::DosNames names;  // the names listed, in order, or that would be where it is written
  int refusal = 0;           // kNotWritten: the errno that refuses the target
};
CommandPreview preview_command_line(platform::DosView& dos, std::string_view text, Site site);

}  // namespace veldrano
