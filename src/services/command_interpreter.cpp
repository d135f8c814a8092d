#include "services/command_interpreter.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ascii.hpp"
#include "platform/dos_name.hpp"
#include "platform/file_io.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "services/path_names.hpp"

namespace veldrano {

namespace {

constexpr std::size_t kLongestText = 124;  // "/C " and the text fill a 127-character tail

// "DIR /B [pattern] [> target | >> target]", the one command the built-in interpreter knows.
struct ListCommand {
  std::string pattern = "*.*";
  std::optional<std::string> target;
  bool append = false;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Skips blanks; true at the end of the text.
  bool at_end() {
    while (!text_.empty() && is_blank(text_.front())) text_.remove_prefix(1);
    return text_.empty();
  }
  std::string_view word(bool slash_ends_it = true) {
    std::size_t length = 0;
    while (length < text_.size() && !is_blank(text_[length]) && text_[length] != '>' &&
           !(slash_ends_it && text_[length] == '/')) {
      ++length;
    }
    std::string_view found = text_.substr(0, length);
    text_.remove_prefix(length);
    return found;
  }
  void skip(std::size_t count) { text_.remove_prefix(count); }
  bool next_is(char c) const { return !text_.empty() && text_.front() == c; }

 private:
  std::string_view text_;
};

bool is_dir(std::string_view word) {
  return word.size() == 3 && platform::upper_byte(word[0]) == 'D' &&
         platform::upper_byte(word[1]) == 'I' && platform::upper_byte(word[2]) == 'R';
}

// The parsed command, or nullopt for anything else; call only when the text is not blank.
std::optional<ListCommand> parse(std::string_view text) {
  Parser parser(text);
  parser.at_end();  // leading blanks
  if (!is_dir(parser.word())) return std::nullopt;
  ListCommand command;
  bool bare = false;
  bool have_pattern = false;
  while (!parser.at_end()) {
    if (parser.next_is('/')) {
      parser.skip(1);
      std::string_view name = parser.word();
      if (name.size() != 1 || platform::upper_byte(name[0]) != 'B') return std::nullopt;
      bare = true;
    } else if (parser.next_is('>')) {
      parser.skip(1);
      command.append = parser.next_is('>');
      if (command.append) parser.skip(1);
      if (command.target || parser.at_end()) return std::nullopt;
      std::string_view target = parser.word(false);
      if (target.empty()) return std::nullopt;
      command.target = std::string(target);
    } else {
      if (have_pattern) return std::nullopt;
      command.pattern = std::string(parser.word());
      have_pattern = true;
    }
  }
  if (!bare) return std::nullopt;
  return command;
}

// What the built-in interpreter has to say goes to standard output, as another program's
// output would.
void say(Console& console, std::string_view message) {
  console.write_raw(std::string(message) + "\r\n");
}

// The DOS names of the visible files that match, sorted; none for a pattern the name rules
// refuse.
std::vector<std::string> names_matching(platform::DosView& dos, std::string_view pattern) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(pattern, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone) return {};
  return dos.find(rules.path).names;
}

// The redirection target, opened as the redirection does before the listing is made (so that
// the target itself is listed when it matches), and what it held before.
struct Target {
  platform::UniqueFd fd;
  std::string path;
  std::int64_t kept = 0;  // bytes of old content a ">>" appends to
};

std::optional<Target> open_target(platform::DosView& dos, const ListCommand& command) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(*command.target, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone || rules.wildcard) return std::nullopt;
  platform::Opened opened = dos.open_write(rules.path);
  Target target{std::move(opened.fd), rules.path};
  if (opened.error != 0) return std::nullopt;
  if (command.append) {
    platform::Seek end = platform::seek_to_end(target.fd.get());
    if (end.error != 0) return std::nullopt;
    target.kept = end.offset;
  } else if (!opened.created && platform::truncate_to(target.fd.get(), 0) != 0) {
    return std::nullopt;
  }
  return target;
}

// Writes the names a line each, in pieces of about 64 KiB: false when a write fails.
bool write_listing(int fd, const std::vector<std::string>& names) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece;
  for (std::size_t i = 0; i < names.size(); ++i) {
    piece.append(names[i]).append("\r\n");
    if (piece.size() >= kPiece || i + 1 == names.size()) {
      if (platform::write_all(fd, piece).error != 0) return false;
      piece.clear();
    }
  }
  return true;
}

CommandOutcome run_built_in(Console& console, platform::DosView& dos, std::string_view text) {
  using Kind = CommandOutcome::Kind;
  if (Parser(text).at_end()) return {};
  std::optional<ListCommand> command = parse(text);
  if (!command) {
    say(console, "Bad command or file name");
    return {};
  }
  if (!command->target) {
    for (const std::string& name : names_matching(dos, command->pattern)) console.print(name, true);
    return {};
  }
  std::optional<Target> target = open_target(dos, *command);
  if (!target) {
    say(console, "File creation error");
    return {Kind::kNotWritten, 0, *command->target, {}};
  }
  std::vector<std::string> names = names_matching(dos, command->pattern);
  if (write_listing(target->fd.get(), names) && target->fd.close() == 0) {
    return {Kind::kListed, names.size(), *command->target, {}};
  }
  // A listing cut short may end in part of a name that is another file's whole name: what was
  // written is taken back, so that no reader takes a cut name for a listed one. A listing of
  // its own goes altogether, and reading it then fails as for a listing never made.
  if (command->append) {
    platform::truncate_to(target->fd.get(), target->kept);
  } else {
    target->fd.close();
    dos.remove(target->path);
  }
  say(console, "File creation error");
  return {Kind::kNotWritten, 0, *command->target, {}};
}

}  // namespace

CommandOutcome run_command_line(Console& console, platform::DosView& dos, std::string_view text,
                                Site site) {
  if (text.size() > kLongestText) raise_failure(err::kIllegalFunctionCall, site);
  const char* interpreter = std::getenv("COMSPEC");
  if (!interpreter) return run_built_in(console, dos, text);
  std::vector<std::string> arguments;
  if (!text.empty()) arguments = {"/C", std::string(text)};
  console.hand_over();
  int error = platform::run_program(interpreter, arguments);
  console.take_back();
  if (error == ENOMEM) raise_failure(err::kOutOfMemory, site, interpreter, error);
  if (error != 0) raise_failure(err::kIllegalFunctionCall, site, interpreter, error);
  dos.forget();  // the program may have changed the directory
  return {CommandOutcome::Kind::kProgram, 0, {}, interpreter};
}

}  // namespace veldrano
