#include "platform/dos_name.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "platform/ascii.hpp"

namespace veldrano::platform {

namespace {

constexpr std::size_t kMaxPathLength = 128;
constexpr int kMaxNamePart = 8;
constexpr int kMaxExtension = 3;
// "D:\": every full path name begins with its drive and the root separator.
constexpr std::size_t kRootLength = 3;

constexpr bool is_refused(char c) {
  if (static_cast<unsigned char>(c) < 0x20) return true;
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// Appends the characters of a name to a full path name one at a time, component by component.
class PathBuilder {
 public:
  explicit PathBuilder(std::string& path) : path_(path) { start_component(); }

  // Takes the next character of the name.
  NameError add(char c) {
    if (is_refused(c)) return NameError::kBadName;
    if (is_path_separator(c)) {
      if (NameError error = end_component(); error != NameError::kNone) return error;
      wildcard_ = false;
      // A removed dot component leaves the separator before it in place.
      if (!removed_) append(c);
      start_component();
      return length_check();
    }
    c = upper_byte(c);
    if (dots_ > 0 || (c == '.' && empty())) {
      // Only "." and ".." may begin with a dot.
      if (c != '.' || dots_ == 2) return NameError::kBadName;
      ++dots_;
      append(c);
      return length_check();
    }
    if (c == '.') {
      if (in_extension_) return NameError::kBadName;
      in_extension_ = true;
      append(c);
      return length_check();
    }
    if (!in_extension_ && name_length_ == kMaxNamePart) {
      in_extension_ = true;
      append('.');
    }
    if (in_extension_) {
      if (extension_length_ == kMaxExtension) return NameError::kNone;  // dropped without a word
      ++extension_length_;
    } else {
      ++name_length_;
    }
    if (c == '*' || c == '?') wildcard_ = true;
    append(c);
    return length_check();
  }

  // Ends the last component.
  NameError finish() { return end_component(); }

  bool wildcard() const { return wildcard_; }

 private:
  bool empty() const { return path_.size() == start_; }
  void append(char c) { path_.push_back(c); }
  NameError length_check() const {
    return path_.size() > kMaxPathLength ? NameError::kBadName : NameError::kNone;
  }

  void start_component() {
    start_ = path_.size();
    name_length_ = 0;
    extension_length_ = 0;
    in_extension_ = false;
    dots_ = 0;
    removed_ = false;
  }

  // Removes a "." component, and a ".." component with the one before it.
  NameError end_component() {
    if (dots_ == 0) return NameError::kNone;
    path_.resize(start_);
    removed_ = true;
    if (dots_ == 1) return NameError::kNone;
    if (start_ <= kRootLength) return NameError::kBadName;  // would climb above the root
    std::size_t separator = path_.find_last_of("\\/", start_ - 2);
    path_.resize(separator + 1);
    start_ = path_.size();
    return NameError::kNone;
  }

  std::string& path_;
  std::size_t start_ = 0;
  int name_length_ = 0;
  int extension_length_ = 0;
  bool in_extension_ = false;
  int dots_ = 0;  // the component so far is this many dots
  bool removed_ = false;
  bool wildcard_ = false;
};

// By byte: whether it stands for itself, upper-cased, wherever it lies in a name part or
// extension.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    plain[byte] = !is_refused(c) && !is_path_separator(c) && c != '.' && c != '*' && c != '?';
  }
  return plain;
}();

bool is_plain(std::string_view part) {
  return std::all_of(part.begin(), part.end(),
                     [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

// A name already in the short form (one to eight plain bytes, then maybe a dot and one to
// three): the rules give it upper-cased, and so it is given here without them. Empty for any
// other name.
std::string short_form(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::size_t name_length = std::min(dot, name.size());
  const std::size_t extension_length = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  if (name_length == 0 || name_length > kMaxNamePart || extension_length > kMaxExtension ||
      (dot != std::string_view::npos && extension_length == 0) ||
      !is_plain(name.substr(0, name_length)) ||
      (dot != std::string_view::npos && !is_plain(name.substr(dot + 1)))) {
    return {};
  }
  std::string dos(name);
  for (char& c : dos) c = upper_byte(c);
  return dos;
}

// Whether a dot comes after the ninth byte, which the rules always refuse: by then a name part
// has run on into the extension, or an earlier dot began one ("FILE000001.ZIP").
bool late_dot(std::string_view name) {
  return name.find('.', kMaxNamePart + 1) != std::string_view::npos;
}

NameRulesResult failed(NameError error) {
  return {error, {}, false};
}

// Matches one part (name part or extension) of a DOS name: '*' takes the rest, '?' one character
// or none at the end.
bool matches_part(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (n < name.size()) ++n;
      continue;
    }
    if (n == name.size() || upper_byte(name[n]) != upper_byte(p)) return false;
    ++n;
  }
  return n == name.size();
}

std::string_view name_part(std::string_view name) {
  return name.substr(0, name.find('.'));
}

std::string_view extension(std::string_view name) {
  std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

NameRulesResult apply_name_rules(std::string_view name, char current_drive,
                                 std::string_view current_directory) {
  char drive = current_drive;
  if (name.size() >= 2 && name[1] == ':') {
    drive = upper_byte(name[0]);
    name.remove_prefix(2);
  }
  // Only the current drive exists; '@' is never a drive.
  if (drive != current_drive || drive == '@') return failed(NameError::kNoSuchDrive);

  NameRulesResult result;
  std::string& path = result.path;
  path.push_back(drive);
  path.push_back(':');
  if (name.empty() || !is_path_separator(name.front())) {
    path.push_back('\\');
    path.append(current_directory);
    if (path.back() != '\\') path.push_back('\\');
    if (path.size() > kMaxPathLength) return failed(NameError::kBadName);
  }

  if (std::string dos = short_form(name); !dos.empty()) {
    path += dos;
    if (path.size() > kMaxPathLength) return failed(NameError::kBadName);
    return result;
  }
  PathBuilder builder(path);
  for (char c : name) {
    if (NameError error = builder.add(c); error != NameError::kNone) return failed(error);
  }
  if (NameError error = builder.finish(); error != NameError::kNone) return failed(error);
  result.wildcard = builder.wildcard();
  return result;
}

std::string dos_name_of(std::string_view entry_name) {
  if (std::string dos = short_form(entry_name); !dos.empty()) return dos;
  // ".", ".." and every other name that begins with a dot stand for no file.
  if (entry_name.starts_with('.') || late_dot(entry_name)) return {};
  // A drive prefix or a separator would make it more than one component.
  if (entry_name.empty() || std::any_of(entry_name.begin(), entry_name.end(),
                                        [](char c) { return c == ':' || is_path_separator(c); })) {
    return {};
  }
  NameRulesResult rules = apply_name_rules(entry_name, 'C', "");
  if (rules.error != NameError::kNone || rules.wildcard || rules.path.size() <= kRootLength)
    return {};
  return rules.path.substr(kRootLength);
}

bool is_dos_name(std::string_view component) {
  return !component.empty() && dos_name_of(component) == component;
}

bool matches_dos_pattern(std::string_view dos_name, std::string_view pattern) {
  if (pattern == "*") return true;
  return matches_part(name_part(dos_name), name_part(pattern)) &&
         matches_part(extension(dos_name), extension(pattern));
}

}  // namespace veldrano::platform
