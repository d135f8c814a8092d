#include "platform/terminal_controls.hpp"

#include <array>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

// Last: it defines a macro for every capability's long name.
#include <term.h>

namespace veldrano::platform {

namespace {

// The sequences are written as they are, not through tputs, so a delay marker ("$<5>", "$<2*/>")
// would show as text: it is dropped. Terminal emulators need no delays.
std::string without_delays(std::string_view sequence) {
  std::string kept;
  for (std::size_t at = 0; at < sequence.size();) {
    std::size_t end = sequence.find('>', at);
    if (sequence.compare(at, 2, "$<") == 0 && end != std::string_view::npos) {
      at = end + 1;
    } else {
      kept += sequence[at++];
    }
  }
  return kept;
}

// A string capability of the terminal set up last; empty when it has none.
std::string capability(const char* name) {
  const char* value = ::tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return without_delays(value);
}

// The parameters of a sequence are filled in here, not by tparm: tparm decides from the string
// alone how many arguments it takes and which are strings, so a description whose "%p1%s" meets
// the integer the program passes has it read that integer as a pointer. This reads the
// description's integer language only, and refuses a sequence that asks for anything else.

// One piece of a sequence: a byte sent as it is, or a % directive.
struct Step {
  char op = 0;    // 0: the byte in value; else the directive's letter ('d' for every number)
  int value = 0;  // the byte, a constant, a parameter's number or a variable's index
  std::string number_format{};  // for 'd': the printf conversion, as "%02d" or "%x"
};

constexpr long long kIntMax = std::numeric_limits<int>::max();
constexpr std::string_view kOperators = "+-*/m&|^=><AO!~i?te;";
constexpr std::string_view kTakesAValue = "cd+-*/m&|^=><AO!~Pt";  // off the stack

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A variable's index: a to z, then A to Z.
int variable_index(char letter) {
  return letter >= 'a' ? letter - 'a' : 26 + letter - 'A';
}

// Up to two digits from at on (a wider field is no terminal's), appended to format.
bool take_digits(std::string_view text, std::size_t& at, std::string& format) {
  for (int digits = 0; at < text.size() && is_digit(text[at]); ++digits) {
    if (digits == 2) return false;
    format += text[at++];
  }
  return true;
}

// The number conversion that begins at text[at] (just after the %): "[:flags][width[.precision]]"
// and one of d, o, x, X, as printf takes them. The flags are '-', '#' and ' ', and a '-' only
// after the colon, since "%-" is an operator. A '#' on a d is undefined in printf and refused.
std::optional<Step> number_conversion(std::string_view text, std::size_t& at) {
  std::string format = "%";
  std::string_view flags = "# ";
  if (text[at] == ':') {
    flags = "-# ";
    ++at;
  }
  while (at < text.size() && flags.find(text[at]) != std::string_view::npos) format += text[at++];
  if (!take_digits(text, at, format)) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    format += text[at++];
    if (!take_digits(text, at, format)) return std::nullopt;
  }
  if (at == text.size() || std::string_view("doxX").find(text[at]) == std::string_view::npos ||
      (text[at] == 'd' && format.find('#') != std::string::npos)) {
    return std::nullopt;
  }
  format += text[at++];
  return Step{.op = 'd', .number_format = std::move(format)};
}

// The directive that begins at text[at], just after its %; at moves past it. nullopt for one that
// is not of the integer language or names a parameter beyond the count.
std::optional<Step> directive(std::string_view text, std::size_t& at, std::size_t parameters) {
  if (at == text.size()) return std::nullopt;
  const char letter = text[at];
  const std::string_view rest = text.substr(at + 1);
  if (letter == '%' || letter == 'c' || kOperators.find(letter) != std::string_view::npos) {
    ++at;
    return letter == '%' ? Step{.value = '%'} : Step{.op = letter};
  }
  if (letter == 'p' || letter == 'P' || letter == 'g') {
    if (rest.empty()) return std::nullopt;
    const char name = rest[0];
    const bool known = letter == 'p'
                           ? name >= '1' && static_cast<std::size_t>(name - '0') <= parameters
                           : is_letter(name);
    if (!known) return std::nullopt;
    at += 2;
    return Step{.op = letter, .value = letter == 'p' ? name - '0' : variable_index(name)};
  }
  if (letter == '\'') {  // a character's code: %'c'
    if (rest.size() < 2 || rest[1] != '\'') return std::nullopt;
    at += 3;
    return Step{.op = '{', .value = static_cast<unsigned char>(rest[0])};
  }
  if (letter == '{') {  // a constant: %{17}
    const std::size_t digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || rest[digits] != '}') return std::nullopt;
    long long constant = 0;
    for (char digit : rest.substr(0, digits)) {
      constant = constant * 10 + (digit - '0');
      if (constant > kIntMax) return std::nullopt;
    }
    at += digits + 2;
    return Step{.op = '{', .value = static_cast<int>(constant)};
  }
  return number_conversion(text, at);
}

// The steps of a sequence given that many parameters; nullopt when it cannot be used with them.
std::optional<std::vector<Step>> steps_of(std::string_view text, std::size_t parameters) {
  std::vector<Step> steps;
  bool names_a_parameter = false;
  bool takes_a_value = false;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '%') {
      steps.push_back({.value = static_cast<unsigned char>(text[at++])});
      continue;
    }
    std::optional<Step> step = directive(text, ++at, parameters);
    if (!step) return std::nullopt;
    names_a_parameter |= step->op == 'p';
    takes_a_value |= step->op != 0 && kTakesAValue.find(step->op) != std::string_view::npos;
    steps.push_back(std::move(*step));
  }
  // Values taken that were never pushed: written for parameters found in the order of the
  // output (termcap's way), which the program does not supply.
  if (takes_a_value && !names_a_parameter) return std::nullopt;
  return steps;
}

// Where the part of a conditional that holds steps[from] ends: after its "%;", or after its "%e"
// when else_ends (an untrue condition goes on there).
std::size_t end_of_part(const std::vector<Step>& steps, std::size_t from, bool else_ends) {
  int depth = 0;
  for (std::size_t at = from; at < steps.size(); ++at) {
    const char op = steps[at].op;
    if (op == '?') {
      ++depth;
    } else if (op == ';') {
      if (depth == 0) return at + 1;
      --depth;
    } else if (op == 'e' && else_ends && depth == 0) {
      return at + 1;
    }
  }
  return steps.size();
}

// x op y for the two-value operators; a division by zero gives 0, an overflow wraps.
int of_two(char op, long long x, long long y) {
  switch (op) {
    case '+':
      return static_cast<int>(x + y);
    case '-':
      return static_cast<int>(x - y);
    case '*':
      return static_cast<int>(x * y);
    case '/':
      return y == 0 ? 0 : static_cast<int>(x / y);
    case 'm':
      return y == 0 ? 0 : static_cast<int>(x % y);
    case '&':
      return static_cast<int>(x & y);
    case '|':
      return static_cast<int>(x | y);
    case '^':
      return static_cast<int>(x ^ y);
    case '=':
      return x == y;
    case '>':
      return x > y;
    case '<':
      return x < y;
    case 'A':
      return x && y;
  }
  return x || y;  // 'O'
}

std::string number_text(const Step& step, int value) {
  char text[256];  // fields are at most 99 wide and 99 precise
  if (step.number_format.back() == 'd') {
    std::snprintf(text, sizeof text, step.number_format.c_str(), value);
  } else {
    std::snprintf(text, sizeof text, step.number_format.c_str(), static_cast<unsigned>(value));
  }
  return text;
}

// The bytes of checked steps with the parameters given. An empty stack gives 0.
std::string run(const std::vector<Step>& steps, std::span<const int> given) {
  std::vector<int> parameters(given.begin(), given.end());
  std::vector<int> stack;
  std::array<int, 52> variables{};
  bool counted_from_1 = false;
  const auto pop = [&stack] {
    if (stack.empty()) return 0;
    const int value = stack.back();
    stack.pop_back();
    return value;
  };
  std::string bytes;
  for (std::size_t at = 0; at < steps.size();) {
    const Step& step = steps[at++];
    switch (step.op) {
      case 0:
        bytes += static_cast<char>(step.value);
        break;
      case 'c': {
        // A NUL would end the sequence for a C string's reader: it is sent as 0x80, as tparm does.
        const int value = pop();
        bytes += value == 0 ? '\x80' : static_cast<char>(value);
        break;
      }
      case 'd':
        bytes += number_text(step, pop());
        break;
      case 'p':
        stack.push_back(parameters[step.value - 1]);
        break;
      case '{':
        stack.push_back(step.value);
        break;
      case 'P':
        variables[step.value] = pop();
        break;
      case 'g':
        stack.push_back(variables[step.value]);
        break;
      case 'i':
        // For terminals that count lines and columns from 1: the first two parameters, once.
        if (!counted_from_1) {
          for (std::size_t i = 0; i < parameters.size() && i < 2; ++i) ++parameters[i];
          counted_from_1 = true;
        }
        break;
      case '!':
        stack.push_back(!pop());
        break;
      case '~':
        stack.push_back(~pop());
        break;
      case 't':
        if (pop() == 0) at = end_of_part(steps, at, true);
        break;
      case 'e':
        at = end_of_part(steps, at, false);
        break;
      case '?':
      case ';':
        break;
      default: {
        const int y = pop();
        const int x = pop();
        stack.push_back(of_two(step.op, x, y));
      }
    }
  }
  return bytes;
}

// The sequence with the parameters filled in; nullopt when it cannot be used with them.
std::optional<std::string> filled_in(std::string_view sequence, std::span<const int> parameters) {
  std::optional<std::vector<Step>> steps = steps_of(sequence, parameters.size());
  if (!steps) return std::nullopt;
  return run(*steps, parameters);
}

// Makes the controls ready to send: the sequences sent without parameters are filled in once (a
// "%%" becomes '%'), the cursor move and the scroll region are checked for their two. False when
// one of them cannot be used.
bool make_ready(TerminalControls& controls) {
  for (std::string* sequence :
       {&controls.clear, &controls.scroll_up, &controls.drop_line, &controls.open_line,
        &controls.to_line_start, &controls.line_down, &controls.beep, &controls.ask_cursor}) {
    std::optional<std::string> filled = filled_in(*sequence, {});
    if (!filled) return false;
    *sequence = std::move(*filled);
  }
  return steps_of(controls.move_to, 2) && steps_of(controls.set_scroll_region, 2);
}

}  // namespace

std::optional<TerminalControls> terminal_controls(const char* type) {
  if (type == nullptr || *type == '\0') return std::nullopt;
  int found = 0;  // asked for, so that an unknown type is an answer, not an exit
  if (::setupterm(type, 1, &found) != 0) return std::nullopt;
  TerminalControls controls{
      .move_to = capability("cup"),
      .clear = capability("clear"),
      .set_scroll_region = capability("csr"),
      .scroll_up = capability("ind"),
      .drop_line = capability("dl1"),
      .open_line = capability("il1"),
      .to_line_start = capability("cr"),
      .line_down = capability("cud1"),
      .beep = capability("bel"),
      .ask_cursor = capability("u7"),
  };
  ::del_curterm(cur_term);
  if (!make_ready(controls)) return std::nullopt;
  const bool scrolls_a_part = !(controls.set_scroll_region.empty() || controls.scroll_up.empty()) ||
                              !(controls.drop_line.empty() || controls.open_line.empty());
  if (controls.move_to.empty() || controls.clear.empty() || !scrolls_a_part) return std::nullopt;
  return controls;
}

std::string with_parameters(const std::string& sequence, int first, int second) {
  const std::array<int, 2> parameters = {first, second};
  return filled_in(sequence, parameters).value_or("");
}

}  // namespace veldrano::platform
