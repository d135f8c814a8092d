#include "conversion/arguments.hpp"

#include <algorithm>
#include <iterator>

#include "conversion/report_text.hpp"
#include "conversion/ticket_conversion.hpp"

namespace veldrano {

namespace {

constexpr std::string_view kSynopsis =
    "Usage: veldrano [-q] [-C DIR] [--log FILE] [--set-aside DIR] [--dupes FILE\n"
    "                [--dupes-days DAYS]]\n"
    "       veldrano [-C DIR] --check\n"
    "       veldrano [-C DIR] --explain NAME...\n"
    "       veldrano -h | --help | --version\n";

// Joins two words that a line of the help never parts.
constexpr char kGlue = '\x01';

// The failures that never heal as the help names them: "read-only (75), ..., unreadable (57,
// 72)", the numbers of failures that say the same of the ticket together, each with its words.
std::string lasting_failures() {
  std::string text;
  std::string_view said;
  for (const LastingFailure& lasting : kLastingFailures) {
    const std::string number = std::to_string(lasting.number);
    if (lasting.ticket == said) {
      text.insert(text.size() - 1, std::string(",") + kGlue + number);
    } else {
      text += (text.empty() ? "" : ", ") + std::string(lasting.ticket) + kGlue + "(" + number + ")";
    }
    said = lasting.ticket;
  }
  return text;
}

// An option and its description as the help lays them out: the description's words from column
// 24 on, in lines of at most 80 columns.
std::string option_line(std::string_view option, std::string_view description) {
  constexpr std::size_t kColumn = 23, kWidth = 80;
  std::string text(option);
  text.resize(std::max(text.size(), kColumn - 1), ' ');
  std::size_t line_start = 0;
  for (std::size_t at = 0; at < description.size();) {
    const std::size_t end = std::min(description.find(' ', at), description.size());
    const std::string_view word = description.substr(at, end - at);
    if (text.size() - line_start + 1 + word.size() > kWidth) {
      line_start = text.size() + 1;
      text += "\n" + std::string(kColumn - 1, ' ');
    }
    text += ' ';
    text += word;
    at = end + 1;
  }
  std::replace(text.begin(), text.end(), kGlue, ' ');
  return text + "\n";
}

}  // namespace

const std::string kHelpText =
    std::string(kSynopsis) +
    "\n"
    "Run in a directory of tickets: lists PS*.TIC into TICINFO.DAT, loads the\n"
    "keyword-to-area mapping file veldrano.dat and writes each ticket as its PC\n"
    "copy (PSNAME.TIC becomes PCNAME.TIC): the line \"Area PC-DISTR\" takes the area\n"
    "line of the first mapping keyword found from line 5 on, lines beginning with\n"
    "RELEASE are dropped, and the input is deleted, or the copy put back under the\n"
    "input name when its line 2 stays \"Area PC-DISTR\".\n"
    "\n"
    "  -C, --directory DIR  change to DIR first (for a run, --check or --explain)\n"
    "  -q, --quiet          with a run: no console lines (on a terminal only a stop\n"
    "                       report, the break text and the closing prompt)\n"
    "      --log FILE       append what the run does to FILE (\"-\": standard\n"
    "                       error), one timestamped line per event; a relative\n"
    "                       FILE is taken from the directory veldrano started in\n" +
    option_line("      --set-aside DIR",
                "move a ticket into DIR, then go on, when its failure will not heal by itself: " +
                    lasting_failures()) +
    "      --dupes FILE     remember in FILE (an SQLite file) each ticket whose copy\n"
    "                       was handed on; a ticket of the same bytes that comes\n"
    "                       again is not converted but removed (or set aside)\n"
    "      --dupes-days DAYS\n"
    "                       how long a ticket is remembered (default 30 days)\n"
    "      --check          load veldrano.dat as the run would, show its records\n"
    "                       and what to fix; exit 0 clean, 1 warnings, 2 unreadable\n"
    "      --explain NAME...\n"
    "                       tell what the run would do with each ticket (a name\n"
    "                       or a DOS pattern such as 'PS*.TIC'), or why the run\n"
    "                       does not see it; exit 0, or 2 when the run would fail\n"
    "  -h, --help           show this text and exit\n"
    "      --version        show the version, copyright and licence, and exit\n"
    "\n"
    "A value follows its option as --log FILE or --log=FILE, -C DIR or -CDIR; after\n"
    "\"--\" every argument is a name for --explain. --check and --explain change no\n"
    "file. Exit status of a run: 0 when it ended normally (also after one caught\n"
    "failure) or after a break request, 255 after a stop report, 2 when the\n"
    "arguments are refused or the run cannot start (a lock or a file it needs\n"
    "cannot be had; nothing is touched). --help, --version, --check and\n"
    "--explain exit 2 when their output cannot be written. See man veldrano.\n";

const std::string kUsageText =
    std::string(kSynopsis) + "Try 'veldrano --help' or 'man veldrano'.\n";

// The macros must expand to string literals, as they are joined to their neighbours by literal
// concatenation.
const std::string_view kVersionText =
    "veldrano " VELDRANO_VERSION
    "\n"
    "Copyright (c) " VELDRANO_COPYRIGHT "\n" VELDRANO_LICENCE
    ": its terms are in LICENSE, or in the copyright file of the package.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

namespace {

using Mode = Arguments::Mode;

struct Option {
  std::string_view name;                              // the long name, after its "--"
  char letter;                                        // the short name, after its "-", or 0
  Mode mode;                                          // what an option without a value asks for
  std::optional<std::string_view> Arguments::*value;  // where a value goes, or null
  bool Arguments::*flag = nullptr;                    // a switch of its own, or null
};

constexpr Option kOptions[] = {
    {"help", 'h', Mode::kHelp, nullptr},
    {"version", 0, Mode::kVersion, nullptr},
    {"check", 0, Mode::kCheck, nullptr},
    {"explain", 0, Mode::kExplain, nullptr},
    {"log", 0, Mode::kRun, &Arguments::log},
    {"directory", 'C', Mode::kRun, &Arguments::directory},
    {"set-aside", 0, Mode::kRun, &Arguments::set_aside},
    {"dupes", 0, Mode::kRun, &Arguments::dupes},
    {"dupes-days", 0, Mode::kRun, &Arguments::dupes_days},
    {"quiet", 'q', Mode::kRun, nullptr, &Arguments::quiet},
};

// The pointer leads into the constant table, so it stays valid; null means no entry matched.
template <typename Matches>
const Option* find_option(Matches matches) {
  const Option* found = std::ranges::find_if(kOptions, matches);
  return found == std::end(kOptions) ? nullptr : found;
}

// Starts from a fresh Arguments, so whatever was parsed before is dropped and mode reads kRun: a
// caller has to look at refusal before mode.
Arguments refused(std::string reason) {
  Arguments refusal;
  refusal.refusal = "veldrano: " + std::move(reason) + "\n";
  return refusal;
}

// One pass over the arguments. Each step returns what is wrong, or "" when nothing is.
class Parser {
 public:
  explicit Parser(std::span<char* const> args) : args_(args) {}

  Arguments parse() {
    while (next_ < args_.size()) {
      // Steps past the word before it is handled, so that take() finds a detached value at next_.
      const std::string_view word = args_[next_++];
      // Reached only for a word of its own: after "--log" the same text is taken as the value, and
      // after "--" as a name.
      if (word == "/?") {
        Arguments help = refused("options are written --help, not /?");
        help.dos_help = true;
        return help;
      }
      if (word == "--") {
        names_.insert(names_.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_),
                      args_.end());
        break;
      }
      std::string wrong;
      // "--" alone was dealt with above, and a lone "-" fails the size test below and becomes a
      // name.
      if (word.starts_with("--")) {
        wrong = take_long(word.substr(2));
      } else if (word.size() > 1 && word[0] == '-') {
        wrong = take_short(word);
      } else {
        names_.push_back(word);
      }
      if (!wrong.empty()) return refused(std::move(wrong));
    }
    if (std::string wrong = check_whole(); !wrong.empty()) return refused(std::move(wrong));
    // The move empties the parser's own result, so parse() can run only once per Parser.
    return std::move(parsed_);
  }

 private:
  // "name" or "name=value", after the "--".
  std::string take_long(std::string_view word) {
    // Only the first "=" splits: "log=a=b" gives the name "log" and the value "a=b". Without one,
    // substr up to npos keeps the whole word as the name.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    const std::string written = "--" + std::string(name);
    const Option* option = find_option([&](const Option& o) { return o.name == name; });
    if (!option) return "unknown option " + quoted(written);
    if (equals == std::string_view::npos) return take(*option, written, std::nullopt);
    if (!option->value) return written + " takes no value";
    // "--log=" passes an empty value rather than none, so take() refuses it instead of reading the
    // next argument.
    return take(*option, written, word.substr(equals + 1));
  }

  // "-h", "-CDIR", or letters run together, the last of which may take the rest as its value.
  std::string take_short(std::string_view word) {
    // "-hCin" takes h as a mode, then C with "in" as its value. "-C" at the end of a word leaves
    // rest unset, and the value comes from the next argument.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const std::string written = {'-', word[at]};
      const Option* option = find_option([&](const Option& o) { return o.letter == word[at]; });
      if (!option) {
        return "unknown option " + quoted(written) +
               (word.size() > 2 ? " (in " + quoted(word) + ")" : "");
      }
      std::optional<std::string_view> rest;
      if (option->value && at + 1 < word.size()) rest = word.substr(at + 1);
      std::string wrong = take(*option, written, rest);
      // An option with a value has used up the rest of the word, so the loop must not read those
      // bytes as letters.
      if (!wrong.empty() || option->value) return wrong;
    }
    return {};
  }

  // A value not attached to its option is the next argument, whatever it holds.
  std::string take(const Option& option, const std::string& written,
                   std::optional<std::string_view> attached) {
    if (option.flag) {
      if (parsed_.*option.flag) return written + " is given twice";
      parsed_.*option.flag = true;
      return {};
    }
    if (!option.value) return take_mode(option.mode, written);
    if (!attached && next_ < args_.size()) attached = args_[next_++];
    if (!attached || attached->empty()) return written + " needs a value";
    std::optional<std::string_view>& value = parsed_.*option.value;
    if (value) return written + " is given twice";
    value = attached;
    return {};
  }

  std::string take_mode(Mode mode, const std::string& written) {
    // Tested before the clash below, so "-h --help" is reported as a repeat. The message names the
    // later spelling.
    if (parsed_.mode == mode) return written + " is given twice";
    // kRun doubles as "no mode chosen yet"; no option without a value asks for it.
    if (parsed_.mode != Mode::kRun) return written + " cannot go with " + mode_written_;
    parsed_.mode = mode;
    mode_written_ = written;
    return {};
  }

  std::string check_whole() {
    if (parsed_.mode == Mode::kExplain) {
      if (names_.empty()) return "--explain needs a ticket name or pattern";
      parsed_.names = std::move(names_);
    } else if (!names_.empty()) {
      return "unexpected argument " + quoted(names_.front()) + " (only --explain takes names)";
    }
    if (parsed_.log && parsed_.mode != Mode::kRun) return "--log goes with a run only";
    if (parsed_.set_aside && parsed_.mode != Mode::kRun) return "--set-aside goes with a run only";
    if (parsed_.dupes && parsed_.mode != Mode::kRun) return "--dupes goes with a run only";
    if (parsed_.quiet && parsed_.mode != Mode::kRun) return "--quiet goes with a run only";
    if (parsed_.dupes_days && !parsed_.dupes) return "--dupes-days goes with --dupes only";
    if (parsed_.dupes_days && !days_of(*parsed_.dupes_days)) {
      return "--dupes-days takes a whole number of days from 1 to 36500, not " +
             quoted(*parsed_.dupes_days);
    }
    if (parsed_.directory && (parsed_.mode == Mode::kHelp || parsed_.mode == Mode::kVersion)) {
      return "-C goes with a run, --check or --explain";
    }
    return {};
  }

  std::span<char* const> args_;
  std::size_t next_ = 0;  // the argument to read next
  Arguments parsed_;
  std::string mode_written_;  // the option that chose the mode, as written
  // Kept apart from parsed_ until check_whole() knows whether the mode takes names.
  std::vector<std::string_view> names_;
};

}  // namespace

std::optional<int> days_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int days = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    days = days * 10 + (c - '0');
  }
  if (days < 1 || days > 36500) return std::nullopt;
  return days;
}

Arguments parse_arguments(std::span<char* const> args) {
  return Parser(args).parse();
}

}  // namespace veldrano
