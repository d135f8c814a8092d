// veldrano: turns the PS*.TIC tickets of the working directory into PC tickets.

#include <exception>
#include <string_view>

#include "conversion/mapping_check.hpp"
#include "conversion/run_sequence.hpp"
#include "conversion/ticket_explain.hpp"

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

// What the arguments ask for. Only these words are understood; every other argument is
// ignored, as it always was.
struct Command {
  enum class Kind { kRun, kUsage, kVersion, kCheck, kExplain, kExplainWithoutTicket } kind;
  std::string_view ticket;
};

Command command_of(int argc, char** argv) {
  using Kind = Command::Kind;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return {Kind::kUsage, {}};
    if (arg == "--version") return {Kind::kVersion, {}};
    if (arg == "--check") return {Kind::kCheck, {}};
    // Without a ticket this must not fall through to a run.
    if (arg == "--explain") {
      return i + 1 == argc ? Command{Kind::kExplainWithoutTicket, {}}
                           : Command{Kind::kExplain, argv[i + 1]};
    }
  }
  return {Kind::kRun, {}};
}

// Carries the command out up to its normal end; returns the status that end gives.
int carry_out(const Command& command, veldrano::Runtime& runtime) {
  using Kind = Command::Kind;
  switch (command.kind) {
    case Kind::kRun:
      veldrano::run_sequence(runtime);
      return 0;
    case Kind::kUsage:
      runtime.console().write_raw(kUsage);
      return 0;
    case Kind::kVersion:
      runtime.console().write_raw("veldrano " VELDRANO_VERSION "\n");
      return 0;
    case Kind::kCheck:
      return veldrano::check_mapping(runtime);
    case Kind::kExplain:
      return veldrano::explain_ticket(runtime, command.ticket);
    case Kind::kExplainWithoutTicket:
      runtime.console().write_raw(kUsage);
      return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = command_of(argc, argv);
  try {
    veldrano::Runtime runtime(command.kind == Command::Kind::kRun
                                  ? veldrano::Runtime::Use::kRun
                                  : veldrano::Runtime::Use::kReadOnly);
    try {
      return runtime.normal_end(carry_out(command, runtime));
    } catch (const veldrano::Raised& raised) {
      return runtime.end(raised);
    }
  } catch (const std::exception&) {
    // The run-time state could not be set up (or storage ran out outside any string operation).
    return veldrano::refuse_start_up();
  }
}
