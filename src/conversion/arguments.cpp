#include "conversion/arguments.hpp"

#include "conversion/report_text.hpp"

namespace veldrano {

const std::string_view kHelpText =
    "Usage: veldrano [-C DIR] [--log FILE]\n"
    "       veldrano [-C DIR] --check\n"
    "       veldrano [-C DIR] --explain NAME...\n"
    "       veldrano --help | --version\n"
    "\n"
    "Run in a directory of tickets: lists PS*.TIC into TICINFO.DAT, loads the\n"
    "keyword-to-area mapping file veldrano.dat and writes each ticket as its PC\n"
    "copy (PSNAME.TIC becomes PCNAME.TIC): the line \"Area PC-DISTR\" takes the area\n"
    "line of the first mapping keyword found from line 5 on, lines beginning with\n"
    "RELEASE are dropped, and the input is deleted, or the copy put back under the\n"
    "input name when its line 2 stays \"Area PC-DISTR\".\n"
    "\n"
    "  -C, --directory DIR  change to DIR first (for a run, --check or --explain)\n"
    "      --log FILE       append what the run does to FILE (\"-\": standard\n"
    "                       error), one timestamped line per event; a relative\n"
    "                       FILE is taken from the directory veldrano started in\n"
    "      --check          load veldrano.dat as the run would, show its records\n"
    "                       and what to fix; exit 0 clean, 1 warnings, 2 unreadable\n"
    "      --explain NAME...\n"
    "                       tell what the run would do with each ticket (a name\n"
    "                       or a DOS pattern such as 'PS*.TIC'), or why the run\n"
    "                       does not see it; exit 0, or 2 when the run would fail\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "--check and --explain change no file. Exit status of a run: 0 when it ended\n"
    "normally (also after one caught failure) or after a break request, 255 after\n"
    "a stop report, 2 when the arguments are refused. See man veldrano.\n";

const std::string_view kUsageText =
    "Usage: veldrano [-C DIR] [--log FILE] | --check | --explain NAME... | --help\n"
    "Try 'veldrano --help' or 'man veldrano'.\n";

namespace {

using Mode = Arguments::Mode;

Arguments refused(std::string reason) {
  Arguments refusal;
  refusal.refusal = "veldrano: " + std::move(reason) + "\n";
  return refusal;
}

bool is_option(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// Sets the mode once; a second mode is a conflict.
bool take_mode(Arguments& parsed, Mode mode) {
  if (parsed.mode != Mode::kRun) return false;
  parsed.mode = mode;
  return true;
}

}  // namespace

Arguments parse_arguments(std::span<char* const> args) {
  Arguments parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "/?") {
      Arguments help = refused("options are written --help, not /?");
      help.dos_help = true;
      return help;
    }
    if (arg == "-h" || arg == "--help" || arg == "--version" || arg == "--check") {
      Mode mode = arg == "--version" ? Mode::kVersion
                  : arg == "--check" ? Mode::kCheck
                                     : Mode::kHelp;
      if (!take_mode(parsed, mode)) return refused(std::string(arg) + " goes alone");
    } else if (arg == "--explain") {
      if (!take_mode(parsed, Mode::kExplain)) return refused("--explain goes alone");
      while (i + 1 < args.size() && !is_option(args[i + 1])) parsed.names.push_back(args[++i]);
      if (parsed.names.empty()) return refused("--explain needs a ticket name or pattern");
    } else if (arg == "--log" || arg == "-C" || arg == "--directory") {
      auto& value = arg == "--log" ? parsed.log : parsed.directory;
      if (!has_value || std::string_view(args[i + 1]).empty()) {
        return refused(std::string(arg) + " needs a value");
      }
      if (value) return refused(std::string(arg) + " is given twice");
      value = args[++i];
    } else {
      return refused("unknown argument " + quoted(escaped(arg)));
    }
  }
  if (parsed.log && parsed.mode != Mode::kRun) return refused("--log goes with a run only");
  if (parsed.directory && (parsed.mode == Mode::kHelp || parsed.mode == Mode::kVersion)) {
    return refused("-C goes with a run, --check or --explain");
  }
  return parsed;
}

}  // namespace veldrano
