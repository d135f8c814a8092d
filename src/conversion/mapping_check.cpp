#include "conversion/mapping_check.hpp"

#include <string>
#include <vector>

#include "conversion/mapping_table.hpp"
#include "services/standard_output.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kLines = 2;
constexpr int kLastRecord = StringTable::kSize - 1;

// The physical line on which each field of the file starts, counting commas outside quote
// marks: good enough to point a sysop at the line where fields begin to shift.
std::vector<int> field_lines(Channels& channels) {
  std::vector<int> lines;
  channels.open("veldrano.dat", kLines, kModeRead);
  bool quoted = false;
  String line;
  for (int number = 1; !channels.at_end(kLines); ++number) {
    channels.read_line(kLines, line);
    if (!quoted) lines.push_back(number);
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) lines.push_back(number);
    }
  }
  channels.close(kLines);
  return lines;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

int check_mapping() {
  platform::DosView dos;
  Channels channels(dos);
  platform::KeyboardWatcher watcher;
  BreakCheck statement(watcher, nullptr);
  RunState s;
  std::vector<std::string> warnings;
  try {
    channels.open("veldrano.dat", kMapping, kModeRead);
  } catch (const Failure& failure) {
    write_standard_output("veldrano.dat: " + std::string(message_for(failure.number)) + "\n");
    return 2;
  }
  int stopped_by = 0;
  try {
    load_mapping(s, channels, statement);
  } catch (const Failure& failure) {
    stopped_by = failure.number;
  } catch (const BreakStop&) {
    return 2;
  }
  channels.close_all();
  std::vector<int> lines;
  try {
    lines = field_lines(channels);
  } catch (const Failure&) {
    channels.close_all();  // lines are only a hint
  }
  auto line_of_record = [&](int record) {
    std::size_t field = 2 * static_cast<std::size_t>(record - 1);
    return field < lines.size() ? " (line " + std::to_string(lines[field]) + ")" : std::string();
  };

  int records = std::min(static_cast<int>(s.LL), kLastRecord);
  if (stopped_by == err::kInputPastEndOfFile) {
    warnings.push_back("record " + std::to_string(records) + line_of_record(records) +
                       " is incomplete (an odd number of fields): the run takes its keyword "
                       "as read, not upper-cased, and goes on in its handling state, where the "
                       "next failure stops it");
  } else if (stopped_by == err::kSubscriptOutOfRange) {
    warnings.push_back(
        "more than 400 records: record 401 and later are not loaded, the run goes "
        "on in its handling state, and a search that finds none of the first 400 "
        "keywords stops the run with \"Subscript out of range\"");
  } else if (stopped_by != 0) {
    warnings.push_back("loading stops at record " + std::to_string(records) + " with \"" +
                       std::string(message_for(stopped_by)) +
                       "\": the run goes on with the records before it, in its handling state");
  }

  std::string table = "record  keyword (as compared)  replacement line\n";
  bool shift_reported = false;
  for (int record = 1; record <= records; ++record) {
    const String& keyword = s.U.at(Counter(record));
    const String& replacement = s.V.at(Counter(record));
    std::string number = std::to_string(record);
    table += std::string(6 - std::min<std::size_t>(6, number.size()), ' ') + number + "  " +
             quoted(keyword) +
             std::string(keyword.size() + 2 < 21 ? 21 - keyword.size() - 2 : 1, ' ') + "  " +
             quoted(replacement) + "\n";
    std::string where = "record " + number + line_of_record(record);
    if (keyword.empty())
      warnings.push_back(where + ": the keyword is empty, so it matches nothing");
    if (!shift_reported && !(stopped_by == err::kInputPastEndOfFile && record == records) &&
        replacement.rfind("Area ", 0) != 0) {
      warnings.push_back(where + ": the replacement " + quoted(replacement) +
                         " does not begin with \"Area \"; if that is not meant, the fields are "
                         "shifted from here on (a comma outside quote marks, or a missing one)");
      shift_reported = true;
    }
    for (int earlier = 1; earlier < record && !keyword.empty(); ++earlier) {
      const String& other = s.U.at(Counter(earlier));
      if (other.empty()) continue;
      if (other == keyword) {
        warnings.push_back(where + ": the keyword " + quoted(keyword) +
                           " is a duplicate of record " + std::to_string(earlier) +
                           ", which always wins");
        break;
      }
      if (keyword.rfind(other, 0) == 0) {
        warnings.push_back(where + ": the keyword " + quoted(keyword) +
                           " can never decide: record " + std::to_string(earlier) + " (" +
                           quoted(other) + ") begins it and always wins");
        break;
      }
    }
  }
  std::string report = table;
  if (warnings.empty()) {
    report += "No warnings.\n";
  } else {
    report += "\nWarnings:\n";
    for (const auto& warning : warnings) report += "- " + warning + "\n";
  }
  write_standard_output(report);
  return warnings.empty() ? 0 : 1;
}

}  // namespace veldrano
