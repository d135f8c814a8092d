// The name rules and the DOS name of a directory entry on names of any bytes: the properties
// every result must have.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos_name.hpp"

using namespace veldrano::platform;

namespace {

[[noreturn]] void broken(const char* property, std::string_view name) {
  std::fprintf(stderr, "%s broken for the name:", property);
  for (unsigned char c : name) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

std::string folded(std::string_view name, bool to_upper) {
  std::string text(name);
  for (char& c : text) {
    if (to_upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!to_upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool same(const NameRulesResult& a, const NameRulesResult& b) {
  return a.error == b.error && a.path == b.path && a.wildcard == b.wildcard;
}

// A well-formed full path name: drive, colon, separator (a slash stays a slash), then components of
// at most 8 plus 3 characters with no refused byte, no lower-case letter and no dot component.
bool well_formed(const NameRulesResult& result, char drive) {
  const std::string& path = result.path;
  if (path.size() > 128 || path.size() < 3 || path[0] != drive || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/')) {
    return false;
  }
  std::string component;
  bool last_wildcard = false;
  for (std::size_t i = 3; i <= path.size(); ++i) {
    unsigned char c = i < path.size() ? static_cast<unsigned char>(path[i]) : '\\';
    if (c == '\\' || c == '/') {
      std::size_t dot = component.find('.');
      std::string name_part = component.substr(0, dot);
      std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
      if (name_part.size() > 8 || extension.size() > 3 || extension.find('.') != std::string::npos)
        return false;
      if (!component.empty() && component[0] == '.') return false;
      last_wildcard = component.find_first_of("*?") != std::string::npos;
      if (i < path.size()) component.clear();
      continue;
    }
    if (c < 0x20 ||
        std::string_view("\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos ||
        (c >= 'a' && c <= 'z')) {
      return false;
    }
    component += static_cast<char>(c);
  }
  return last_wildcard == result.wildcard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kDirectories[] = {"", "WORK", "WORK\\IN", "A\\B\\C\\D.E\\FGHIJKLM"};
  const char drive = static_cast<char>('A' + data[0] % 26);
  const std::string_view directory = kDirectories[(data[0] / 26) % 4];
  const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);

  NameRulesResult result = apply_name_rules(name, drive, directory);
  if (result.error == NameError::kNone) {
    if (!well_formed(result, drive)) broken("well-formed full path name", name);
    // A full path name names itself.
    if (!same(apply_name_rules(result.path, drive, directory), result)) broken("idempotence", name);
  }
  // Letter case does not matter.
  if (!same(apply_name_rules(folded(name, true), drive, directory), result) ||
      !same(apply_name_rules(folded(name, false), drive, directory), result)) {
    broken("case insensitivity", name);
  }

  // The DOS name of an entry is a single valid component that names itself, and the entry's
  // own name leads to it.
  const std::string dos = dos_name_of(name);
  if (!dos.empty()) {
    NameRulesResult own = apply_name_rules(name, 'C', "");
    if (own.error != NameError::kNone || own.wildcard || own.path != "C:\\" + dos)
      broken("entry name", name);
    if (dos_name_of(dos) != dos) broken("DOS name idempotence", name);
    if (dos.size() > 12 || dos.find_first_of("\\/*?") != std::string::npos) {
      broken("DOS name form", name);
    }
    if (!matches_dos_pattern(dos, dos) || !matches_dos_pattern(dos, folded(dos, false)) ||
        !matches_dos_pattern(dos, "*.*") || !matches_dos_pattern(dos, "????????.???")) {
      broken("pattern match", name);
    }
  }
  // A pattern made from the input matches the same names whatever their case.
  if (!dos.empty() && size > 2) {
    std::string pattern(name.substr(0, name.size() / 2));
    if (matches_dos_pattern(dos, pattern) != matches_dos_pattern(folded(dos, false), pattern)) {
      broken("pattern case", name);
    }
  }
  return 0;
}
