#pragma once
// The rule every run keeps, however it ends: each input ticket either still exists byte for byte,
// or its complete converted copy exists under the output name (or under the input name when it
// is put back). No truncated copy is ever visible under a ticket's name. Nothing else appears in
// the directory, except that a killed run may leave temporary files (names beginning with a dot)
// for the next run to deal with; after that run, no ticket is there twice.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace veldrano::testing {

struct TicketCase {
  std::string input;      // the input ticket's name
  std::string original;   // its bytes
  std::string converted;  // the bytes of its converted copy
  bool put_back = false;  // the copy takes the input name

  std::string output() const {
    return "PC" + (input.size() > 10 ? input.substr(input.size() - 10) : input);
  }
};

struct Expected {
  std::vector<TicketCase> tickets;
  std::map<std::string, std::string> fixed;  // files that must stay as they are
  // Files that may be left in any state: the listing, and the lock file every run leaves.
  std::set<std::string> scratch = {"TICINFO.DAT", ".veldrano.lock"};
};

// How the run ended: by itself, or killed.
enum class Ending { kOwn, kKilled };

namespace rule_detail {

inline std::optional<std::string> file_at(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return {};
  return read_file(path);
}

inline std::string printable(const std::string& name) {
  std::string text = "'";
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      text += hex;
    }
  }
  return text + "'";
}

}  // namespace rule_detail

// What breaks the rule in dir, one line per finding; empty when the rule holds.
inline std::string rule_breaches(const std::filesystem::path& dir, const Expected& expected,
                                 Ending ending) {
  using rule_detail::file_at;
  using rule_detail::printable;
  std::string findings;
  std::set<std::string> known = expected.scratch;
  for (const auto& [name, bytes] : expected.fixed) {
    known.insert(name);
    if (file_at(dir / name) != bytes) findings += printable(name) + " changed\n";
  }
  for (const TicketCase& ticket : expected.tickets) {
    known.insert(ticket.input);
    known.insert(ticket.output());
    auto input = file_at(dir / ticket.input);
    auto output = file_at(dir / ticket.output());
    bool intact = input == ticket.original;
    bool converted = output == ticket.converted || (ticket.put_back && input == ticket.converted);
    if (!intact && !converted) findings += printable(ticket.input) + " lost\n";
    if (input && !intact && !(ticket.put_back && input == ticket.converted)) {
      findings += printable(ticket.input) + " input changed\n";
    }
    if (output && output != ticket.converted) {
      findings += printable(ticket.output()) + " truncated or wrong copy left\n";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    bool leftover = ending == Ending::kKilled && name.starts_with(".");
    if (!known.count(name) && !leftover) findings += printable(name) + " appeared\n";
  }
  return findings;
}

// The copies handed on: each converted copy under its output name whose input is gone, and the
// inode it has.
inline std::map<std::string, std::uint64_t> handed_on(const std::filesystem::path& dir,
                                                      const Expected& expected) {
  std::map<std::string, std::uint64_t> copies;
  for (const TicketCase& ticket : expected.tickets) {
    const std::filesystem::path output = dir / ticket.output();
    if (!ticket.put_back && !rule_detail::file_at(dir / ticket.input) &&
        rule_detail::file_at(output) == ticket.converted) {
      struct stat file;
      if (::lstat(output.c_str(), &file) == 0) copies[ticket.output()] = file.st_ino;
    }
  }
  return copies;
}

// What a later run did to the copies handed on before it: each is still the same file, as one
// published again would reach the next stage a second time.
inline std::string handed_on_again(const std::filesystem::path& dir,
                                   const std::map<std::string, std::uint64_t>& before) {
  std::string findings;
  for (const auto& [name, inode] : before) {
    struct stat file;
    if (::lstat((dir / name).c_str(), &file) != 0 || file.st_ino != inode)
      findings += rule_detail::printable(name) + " handed on again\n";
  }
  return findings;
}

// After a run to completion: every ticket is converted, none left waiting.
inline std::string unfinished(const std::filesystem::path& dir, const Expected& expected) {
  using rule_detail::file_at;
  std::string findings;
  for (const TicketCase& ticket : expected.tickets) {
    auto input = file_at(dir / ticket.input);
    auto output = file_at(dir / ticket.output());
    bool done = (!input && output == ticket.converted) ||
                (ticket.put_back && input == ticket.converted && !output);
    if (!done) findings += rule_detail::printable(ticket.input) + " not converted\n";
  }
  return findings;
}

// Standard output of a run that ended by itself: the listing command's complaint when it could
// not write the listing, announcement lines, then after a stop one or more stop reports (a
// failure while the ending closes the channels gets one of its own).
inline bool well_formed_output(const std::string& out, int exit_status) {
  static const std::string messages =
      "Illegal function call|Out of memory|Subscript out of range|Out of string space|"
      "Device fault|Bad file name or number|File not found|Bad file mode|File already open|"
      "Device I/O error|File already exists|Disk full|Input past end of file|Bad record number|"
      "Bad file name|Too many files|Device unavailable|Permission denied|Disk not ready|"
      "Disk-media error|Rename across disks|Path/File access error|Path not found";
  static const std::regex reports(
      "(\r\n(" + messages +
      ") in line (No line number in |200 of )module VELDRANO at address "
      "[0-9A-F]{4}:[0-9A-F]{4}\r\n)+");
  std::size_t at = 0;
  if (out.starts_with("File creation error\r\n")) at = 21;
  while (out.compare(at, 19, ">-----> Processing ") == 0) {
    std::size_t end = out.find("\r\n", at);
    if (end == std::string::npos) return false;
    std::string line = out.substr(at, end - at);
    if (line.find(" <----->  as PC") == std::string::npos || !line.ends_with(" <------<")) {
      return false;
    }
    at = end + 2;
  }
  std::string rest = out.substr(at);
  if (exit_status == 0) return rest.empty();
  return exit_status == 255 &&
         (std::regex_match(rest, reports) || rest == "Error during run-time initialization");
}

}  // namespace veldrano::testing
