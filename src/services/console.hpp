#pragma once
// The console: a W x H text screen (text area lines 1 to H-1, output position with deferred
// wrap, scrolling) drawn on the terminal when standard output is one (the screen route), or
// bytes on standard output when it is not (the redirected route); printer echo to descriptor 4.

#include <memory>
#include <string_view>

#include "services/failure.hpp"

namespace veldrano {

class Console {
 public:
  enum class Route { kScreen, kRedirected };

  // Examines standard output once and takes over the terminal when it is one.
  Console();
  // Takes the given route without examining standard output.
  explicit Console(Route route);
  ~Console();  // gives the terminal back as it found it
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void clear_screen();
  // Shows text; a line end follows when line_end is set. Raises 57 when printer echo is on and
  // the write to the printer fails.
  void print(std::string_view text, bool line_end, Site site = Site::current());
  // Flips printer echo (a printer-echo request of the break check).
  void toggle_printer_echo();
  // Writes out what is buffered for the terminal or standard output: done before anything else
  // writes there (a started program, the stop report, the ending).
  void flush();

  // Around a started program: the terminal is given back as the program found it (cursor shown
  // at the output position), then taken back and the output position taken from the terminal.
  void hand_over();
  void take_back();

  // Bytes straight to standard output after what the console holds: the stop report, the break
  // text, the closing prompt, the command interpreter's messages and the helpers' reports.
  void write_raw(std::string_view bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veldrano
