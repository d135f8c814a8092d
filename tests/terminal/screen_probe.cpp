// Draws a known sequence on the terminal through the console, with a started program in the
// middle, for a test that compares the terminal's screen with what the console meant to show.
// The command interpreter is the program named by COMSPEC. At the end it waits for a key, as
// the closing prompt does.

#include <string>

#include "platform/dos_view.hpp"
#include "platform/terminal.hpp"
#include "services/command_interpreter.hpp"
#include "services/console.hpp"
#include "support/test_site.hpp"

int main() {
  veldrano::Console console(veldrano::Console::route_of_standard_output(), true);
  veldrano::platform::DosView dos;
  console.clear_screen();
  for (int i = 1; i <= 30; ++i)
    console.print("Line " + std::to_string(i), true, veldrano::kTestSite);
  std::string digits;
  for (int i = 0; i < 100; ++i) digits += static_cast<char>('0' + i % 10);
  console.print(digits, true, veldrano::kTestSite);
  console.print("tab\there", true, veldrano::kTestSite);
  console.print(std::string(60, '-'), false, veldrano::kTestSite);
  console.print(std::string(30, '='), true,
                veldrano::kTestSite);  // does not fit after the 60: a line of its own
  veldrano::run_command_line(console, dos, "hello", veldrano::kTestSite);
  console.print("after", true, veldrano::kTestSite);
  veldrano::platform::wait_for_key();
  return 0;
}
