#pragma once
// The console: a W x H text screen (text area lines 1 to H-1, output position with deferred
// wrap, scrolling) drawn on the terminal when standard output is one that can address its
// cursor (the screen route), or bytes on standard output when it is not (the redirected route);
// printer echo to descriptor 4. It is the one writer of the terminal: bytes written straight to
// standard output go through it too, so that the screen model and the cursor stay true.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/terminal_controls.hpp"
#include "services/failure.hpp"

namespace veldrano {

class Console {
 public:
  // The route is the control sequences the screen is drawn with, or none for the redirected
  // route.
  using Route = std::optional<platform::TerminalControls>;
  static constexpr std::nullopt_t kRedirected = std::nullopt;

  // The screen route when standard output is a terminal whose type (TERM) has a description
  // that addresses the cursor; the redirected route for any other terminal ("dumb", TERM unset
  // or unknown) and when it is none.
  static Route route_of_standard_output();

  // Takes the given route without examining standard output; with quiet_keys, keys typed on the
  // terminal of standard input are not shown while the console lives.
  explicit Console(Route route, bool quiet_keys = false);
  ~Console();  // gives the terminal back (give_back) if that has not been done
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void clear_screen();
  // Shows text; a line end follows when line_end is set. Raises 57 when printer echo is on and
  // the write to the printer fails.
  void print(std::string_view text, bool line_end, Site site);
  // Writes bytes straight to standard output after what the console holds (the stop report,
  // the break text, the closing prompt, the command interpreter's messages): not through the
  // text area, not wrapped by the fit rule, not echoed. On the screen route they are shown by
  // the display's teletype rules.
  void write_raw(std::string_view bytes);
  // The errno of the first write to standard output that failed, or 0 when none did.
  int output_error() const;
  // Flips printer echo (a printer-echo request of the break check).
  void toggle_printer_echo();
  // Writes out what is buffered for the terminal or standard output: done before anything else
  // writes there (a started program, the stop report, the ending).
  void flush();
  // From now on no line is shown: on the screen only the raw bytes (the stop report, the break
  // text, the closing prompt), and on the redirected route nothing.
  void quiet();
  // Told before a write to standard output that finds no room, so that nothing waits with it;
  // what it raises goes to the print that wrote.
  void before_waiting(std::function<void()> told);

  // Around a started program: the terminal is given back as the program found it (cursor shown
  // at the output position, keys shown), then taken back and the output position taken from
  // the terminal.
  void hand_over();
  void take_back();
  // At the ending: gives the terminal back for good as it found it, the cursor at the start of
  // the line after the last thing written. Nothing may be shown afterwards.
  void give_back();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veldrano
