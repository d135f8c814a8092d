#pragma once
// Runs one command line through the command interpreter and waits for its end.

#include <string_view>

#include "platform/dos_view.hpp"
#include "services/console.hpp"

namespace veldrano {

// A text over 124 characters raises 5 before anything is done. With a COMSPEC entry, its value
// is started with the arguments "/C" and the text (5 when the start fails, 7 for lack of
// memory); without one, the built-in interpreter runs "DIR /B pattern > file" (or ">>"). The
// exit status of the command is not looked at.
void run_command_line(Console& console, platform::DosView& dos, std::string_view text,
                      Site site = Site::current());

}  // namespace veldrano
