#include "services/command_interpreter.hpp"

#include <algorithm>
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
#include "services/sites.hpp"
#include "services/system_errors.hpp"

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
// refuse or a directory that does not exist. A directory that cannot be read is a failure, not an
// empty listing.
platform::DosNames names_matching(platform::DosView& dos, std::string_view pattern, Site site) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(pattern, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone) return {};
  platform::Found found = dos.find(rules.path);
  if (found.error != 0 && found.error != ENOTDIR && found.error != ENOENT)
    raise_failure(read_open_failure(found.error), site, rules.path, carried_error(found.error));
  return std::move(found.names);
}

// The redirection target: a draft published onto the target's name once the listing is written,
// so no reader sees a listing in the making and a file linked under that name is not written.
struct Target {
  platform::Draft draft;
  std::string path;
};

// ">>" appends to what the target holds: its bytes go into the draft first.
bool copy_existing(platform::DosView& dos, Target& target) {
  platform::Opened old = dos.open_read(target.path);
  if (old.error == ENOENT) return true;
  if (old.error != 0) return false;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    platform::Transfer read = platform::read_some(old.fd.get(), buffer.data(), buffer.size());
    if (read.error != 0) return false;
    if (read.count == 0) return true;
    if (platform::write_all(target.draft.fd(), {buffer.data(), read.count}).error != 0)
      return false;
  }
}

// The full path name of the redirection target, or none for a name the rules refuse or a pattern.
std::optional<std::string> target_path(const ListCommand& command) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(*command.target, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone || rules.wildcard) return std::nullopt;
  return std::move(rules.path);
}

std::optional<Target> open_target(platform::DosView& dos, const ListCommand& command) {
  std::optional<std::string> path = target_path(command);
  if (!path) return std::nullopt;
  platform::OpenedDraft opened = dos.open_draft(*path);
  if (opened.error != 0) return std::nullopt;
  Target target{std::move(opened.draft), std::move(*path)};
  if (command.append && !copy_existing(dos, target)) return std::nullopt;
  return target;
}

// The names to list: the matching files, and the target itself when it matches, as a
// redirection that creates its file before the listing is made would show it.
platform::DosNames listed_names(platform::DosView& dos, std::string_view pattern,
                                std::string_view target, Site site) {
  platform::DosNames names = names_matching(dos, pattern, site);
  platform::NameRulesResult rules =
      platform::apply_name_rules(pattern, kProgramDrive, kProgramDirectory);
  std::size_t directory_end = target.find_last_of("\\/") + 1;
  std::string_view directory = target.substr(0, directory_end);
  std::string_view name = target.substr(directory_end);
  if (rules.error != platform::NameError::kNone || !rules.path.starts_with(directory) ||
      rules.path.find_first_of("\\/", directory.size()) != std::string::npos ||
      !platform::matches_dos_pattern(name, std::string_view(rules.path).substr(directory.size()))) {
    return names;
  }
  auto at = std::lower_bound(names.begin(), names.end(), name);
  if (at == names.end() || *at != name) names.insert(at, std::string(name));
  return names;
}

// Writes the names a line each, in pieces of about 64 KiB: false when a write fails.
bool write_listing(int fd, const platform::DosNames& names) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::string piece;
  piece.reserve(kPiece + 16);  // a piece ends within one name and its line end past kPiece
  for (std::size_t i = 0; i < names.size(); ++i) {
    piece.append(names[i]).append("\r\n");
    if (piece.size() >= kPiece || i + 1 == names.size()) {
      if (platform::write_all(fd, piece).error != 0) return false;
      piece.clear();
    }
  }
  return true;
}

CommandOutcome run_built_in(Console& console, platform::DosView& dos, std::string_view text,
                            Site site) {
  using Kind = CommandOutcome::Kind;
  if (Parser(text).at_end()) return {};
  std::optional<ListCommand> command = parse(text);
  if (!command) {
    say(console, "Bad command or file name");
    return {};
  }
  if (!command->target) {
    for (const std::string& name : names_matching(dos, command->pattern, site))
      console.print(name, true, sites::kCommandEcho);
    return {};
  }
  std::optional<Target> target = open_target(dos, *command);
  if (target) {
    platform::DosNames names = listed_names(dos, command->pattern, target->path, site);
    // Not flushed: every run writes its listing afresh, and walks it from memory.
    if (write_listing(target->draft.fd(), names) &&
        dos.publish(target->draft, target->path, platform::Replace::kAlways) == 0 &&
        target->draft.close() == 0) {
      return {Kind::kListed, names.size(), *command->target, {}};
    }
  }
  // The draft goes with the target; whatever the name held stays as it was.
  say(console, "File creation error");
  return {Kind::kNotWritten, 0, *command->target, {}};
}

}  // namespace

CommandPreview preview_command_line(platform::DosView& dos, std::string_view text, Site site) {
  using Kind = CommandOutcome::Kind;
  if (text.size() > kLongestText) raise_failure(err::kIllegalFunctionCall, site);
  CommandPreview preview;
  if (const char* interpreter = std::getenv("COMSPEC")) {
    if (int error = platform::program_refusal(interpreter))
      raise_failure(program_start_failure(error), site, interpreter, error);
  }
  if (Parser(text).at_end()) return preview;
  std::optional<ListCommand> command = parse(text);
  if (!command || !command->target) return preview;
  preview.outcome = {Kind::kNotWritten, 0, *command->target, {}};
  const std::optional<std::string> path = target_path(*command);
  if (!path) {
    preview.refusal = EINVAL;
    return preview;
  }
  preview.names = listed_names(dos, command->pattern, *path, site);
  // The run's listing command writes its target afresh; a ">>" would keep what it holds.
  preview.refusal = dos.copy_refusal(*path, {}).open;
  if (preview.refusal == 0)
    preview.outcome = {Kind::kListed, preview.names.size(), *command->target, {}};
  return preview;
}

CommandOutcome run_command_line(Console& console, platform::DosView& dos, std::string_view text,
                                Site site) {
  if (text.size() > kLongestText) raise_failure(err::kIllegalFunctionCall, site);
  const char* interpreter = std::getenv("COMSPEC");
  if (!interpreter) return run_built_in(console, dos, text, site);
  std::vector<std::string> arguments;
  if (!text.empty()) arguments = {"/C", std::string(text)};
  console.hand_over();
  int error = platform::run_program(interpreter, arguments);
  console.take_back();
  if (error != 0) raise_failure(program_start_failure(error), site, interpreter, error);
  dos.forget();  // the program may have changed the directory
  return {CommandOutcome::Kind::kProgram, 0, {}, interpreter};
}

}  // namespace veldrano
