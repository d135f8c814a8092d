// veldrano: turns the PS*.TIC tickets of the working directory into PC tickets.

#include <exception>
#include <string_view>

#include "conversion/mapping_check.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/ticket_explain.hpp"
#include "services/standard_output.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: veldrano\n"
    "\n"
    "Run in a directory of tickets: lists PS*.TIC into TICINFO.DAT, loads the keyword-to-area\n"
    "mapping file veldrano.dat, and writes each ticket as its PC copy (PSNAME.TIC becomes\n"
    "PCNAME.TIC): the line \"Area PC-DISTR\" takes the area line of the first mapping keyword\n"
    "found from line 5 on, lines beginning with RELEASE are dropped, and the input ticket is\n"
    "deleted, or the copy put back under the input name when its line 2 stays \"Area PC-DISTR\".\n"
    "\n"
    "Exit status: 0 when the run ended normally or was stopped by a break request,\n"
    "255 after a stop report.\n"
    "\n"
    "  -h, --help        show this text and exit\n"
    "      --version     show the version and exit\n"
    "      --check       load veldrano.dat as the run would, show its records and warnings\n"
    "                    (exit 0 clean, 1 warnings, 2 unreadable); changes no file\n"
    "      --explain TIC show what the run would do with one ticket; changes no file\n";

}  // namespace

int main(int argc, char** argv) {
  try {
    // Only these words are understood; every other argument is ignored, as it always was.
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (arg == "-h" || arg == "--help") return veldrano::write_standard_output(kUsage) ? 0 : 1;
      if (arg == "--version") {
        return veldrano::write_standard_output("veldrano " VELDRANO_VERSION "\n") ? 0 : 1;
      }
      if (arg == "--check") return veldrano::check_mapping();
      if (arg == "--explain") {
        // Without a ticket this must not fall through to a run.
        if (i + 1 == argc) return veldrano::write_standard_output(kUsage), 2;
        return veldrano::explain_ticket(argv[i + 1]);
      }
    }
    return veldrano::run_sequence();
  } catch (const std::exception&) {
    // The run-time state could not be set up (or storage ran out outside any string operation).
    veldrano::write_standard_output("Error during run-time initialization");
    return 255;
  }
}
