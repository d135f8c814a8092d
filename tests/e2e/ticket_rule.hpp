#pragma once
// The rule every run keeps, however it ends: each input ticket either still exists byte for byte,
// or its complete converted copy exists under the output name (or under the input name when it
// is put back). No truncated copy is ever visible under a ticket's name. Nothing else appears in
// the directory, except that a killed run may leave temporary files (names beginning with a dot)
// for the next run to deal with. A ticket put back may then be there twice: a run killed while
// it swapped the copy in leaves the file swapped out (the ticket or its copy) under a hidden name,
// and the next run, which cannot tell whether that is a file another program delivered, keeps it
// under a free name beside the ticket.

#include <algorithm>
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

// How the run ended: by itself, by itself after a killed run (kAfterKilled), or killed.
enum class Ending { kOwn, kAfterKilled, kKilled };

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

// Whether the name is one a file arriving under the taken name `taken` gets: the same but for
// its last one to three characters before the dot, which are digits.
inline bool is_free_name_of(const std::string& name, const std::string& taken) {
  const std::size_t dot = std::min(taken.find('.'), taken.size());
  if (name.size() != taken.size() || name.compare(dot, std::string::npos, taken, dot) != 0)
    return false;
  for (std::size_t digits = 1; digits <= std::min<std::size_t>(3, dot); ++digits) {
    const std::size_t from = dot - digits;
    if (name.compare(0, from, taken, 0, from) == 0 &&
        name.find_first_not_of("0123456789", from) >= dot) {
      return true;
    }
  }
  return false;
}

// Whether a file is the second one a killed run's swap left of a ticket put back.
inline bool is_second_of_put_back(const std::string& name, const std::string& bytes,
                                  const std::vector<TicketCase>& tickets) {
  for (const TicketCase& ticket : tickets) {
    if (ticket.put_back && is_free_name_of(name, ticket.input) &&
        (bytes == ticket.original || bytes == ticket.converted)) {
      return true;
    }
  }
  return false;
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
    bool second =
        ending == Ending::kAfterKilled && file_at(entry.path()) &&
        rule_detail::is_second_of_put_back(name, *file_at(entry.path()), expected.tickets);
    if (!known.count(name) && !leftover && !second) findings += printable(name) + " appeared\n";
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
