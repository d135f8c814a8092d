#include "conversion/mapping_check.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "conversion/mapping_table.hpp"
#include "conversion/report_text.hpp"
#include "services/directory_survey.hpp"
#include "services/field_tokenizer.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kLines = 2;
constexpr int kLastRecord = StringTable::kSize - 1;

using Warnings = std::vector<std::string>;

// Where each field of the file starts, as line numbers the way an editor counts them, and the
// first line that ends in LF alone, which the field reader does not take as a line end.
struct FieldLines {
  std::vector<int> starts;
  int bare_line_feed = 0;  // 0 when there is none
};

// Walks veldrano.dat a second time by the field reader's grammar. The lines are only a hint:
// when the file cannot be read again, there are none.
FieldLines field_lines(Channels& channels) {
  FieldLines found;
  try {
    channels.open("veldrano.dat", kLines, kModeRead);
    FieldTokenizer fields(channels.input(kLines), FieldTokenizer::Lines::kCounted);
    while (fields.next(nullptr, Site::current())) found.starts.push_back(fields.start_line());
    found.bare_line_feed = fields.first_bare_line_feed();
    channels.close(kLines);
  } catch (const Failure&) {
    channels.close_all();
    return {};
  }
  return found;
}

// " (line N)" for the line the record's keyword starts on, when it is known.
std::string line_of_record(const FieldLines& lines, int record) {
  std::size_t field = 2 * static_cast<std::size_t>(record - 1);
  return field < lines.starts.size() ? " (line " + std::to_string(lines.starts[field]) + ")"
                                     : std::string();
}

// What the file as a whole and the end of loading tell.
void add_file_warnings(const FieldLines& lines, int stopped_by, int records, Warnings& warnings) {
  if (lines.bare_line_feed != 0) {
    warnings.push_back("line " + std::to_string(lines.bare_line_feed) +
                       " ends in LF alone, which the run does not take as a line end: the LF is "
                       "dropped and the lines around it run together; save veldrano.dat with CR "
                       "LF line ends");
  }
  if (stopped_by == err::kInputPastEndOfFile) {
    warnings.push_back("record " + std::to_string(records) + line_of_record(lines, records) +
                       " is incomplete (an odd number of fields): give it its missing field or "
                       "delete it; until then the run loads no record after it and its next "
                       "failure stops it");
  } else if (stopped_by == err::kSubscriptOutOfRange) {
    warnings.push_back(
        "more than 400 records: keep the file to 400; the run loads the first 400, its next "
        "failure stops it, and a ticket that none of them matches stops it with \"Subscript "
        "out of range\"");
  } else if (stopped_by != 0) {
    warnings.push_back("loading stops at record " + std::to_string(records) + " with \"" +
                       std::string(message_for(stopped_by)) +
                       "\": the run uses the records before it and its next failure stops it; "
                       "mend the file from there");
  }
}

// The first earlier record whose keyword is the same or begins this one: it always wins.
void add_shadow_warning(const RunState& s, int record, const std::string& where,
                        Warnings& warnings) {
  const String& keyword = s.U.at(Counter(record));
  for (int earlier = 1; earlier < record && !keyword.empty(); ++earlier) {
    const String& other = s.U.at(Counter(earlier));
    if (other.empty()) continue;
    if (other == keyword) {
      warnings.push_back(where + ": the keyword " + quoted(keyword) + " is a duplicate of record " +
                         std::to_string(earlier) + ", which always wins: delete one of them");
      return;
    }
    if (keyword.rfind(other, 0) == 0) {
      warnings.push_back(where + ": the keyword " + quoted(keyword) + " can never decide: record " +
                         std::to_string(earlier) + " (" + quoted(other) +
                         ") begins it and always wins: put it before record " +
                         std::to_string(earlier));
      return;
    }
  }
}

// What each record tells, record by record. Only the first replacement that is not an area
// line is reported: the ones after it are likely shifted with it.
void add_record_warnings(const RunState& s, const FieldLines& lines, int stopped_by, int records,
                         Warnings& warnings) {
  bool shift_reported = false;
  for (int record = 1; record <= records; ++record) {
    const String& keyword = s.U.at(Counter(record));
    const String& replacement = s.V.at(Counter(record));
    std::string where = "record " + std::to_string(record) + line_of_record(lines, record);
    if (keyword.empty() && replacement.empty() && record == records) {
      warnings.push_back(where +
                         " is an empty line, which matches nothing: delete the empty "
                         "last line");
    } else if (keyword.empty()) {
      warnings.push_back(where +
                         ": the keyword is empty, so it matches nothing: give it a "
                         "keyword or delete it");
    }
    for (const String* field : {&keyword, &replacement}) {
      if (!field->empty() && field->back() == '\t') {
        warnings.push_back(where + ": " + quoted(*field) +
                           " ends in a tab, which stays in it (only blanks around a field are "
                           "removed): delete the tab");
      }
    }
    if (!shift_reported && !(stopped_by == err::kInputPastEndOfFile && record == records) &&
        replacement.rfind("Area ", 0) != 0) {
      warnings.push_back(where + ": the replacement " + quoted(replacement) +
                         " does not begin with \"Area \"; if that is not meant, the fields are "
                         "shifted from here on (a comma outside quote marks, or a missing one): "
                         "put a replacement that holds a comma between quote marks");
      shift_reported = true;
    }
    add_shadow_warning(s, record, where, warnings);
  }
}

// What the raw bytes hold that the field reader passes over without a word: a byte order mark,
// nothing at all, control bytes, a 0x1A before the end.
void add_byte_warnings(std::string_view bytes, Warnings& warnings) {
  if (bytes.empty()) {
    warnings.push_back(
        "veldrano.dat is empty, so no area line is rewritten: write one record "
        "per line, keyword, comma, replacement line");
    return;
  }
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    warnings.push_back(
        "veldrano.dat begins with a UTF-8 byte order mark, which becomes part of "
        "the first keyword, so it never matches: save the file without it (plain "
        "ASCII)");
  }
  int line = 1;
  int controls = 0;
  int first_line = 0;
  char first = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte == '\n') ++line;
    if (byte == 0x1A) {
      if (at + 1 < bytes.size()) {
        warnings.push_back("line " + std::to_string(line) +
                           " holds a 0x1A byte, which ends the file for the run: nothing after "
                           "it is loaded; delete it");
      }
      break;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') || byte == 0x7F) {
      if (controls++ == 0) {
        first_line = line;
        first = bytes[at];
      }
    }
  }
  if (controls != 0) {
    warnings.push_back(std::to_string(controls) +
                       (controls == 1 ? " control byte" : " control bytes") +
                       " (the first on line " + std::to_string(first_line) + ": " +
                       escaped(std::string_view(&first, 1)) +
                       "), which stay in the fields (a NUL is dropped): delete them");
  }
}

std::string record_table(const RunState& s, int records) {
  std::string table = "record  keyword (as compared)  replacement line\n";
  for (int record = 1; record <= records; ++record) {
    const String& keyword = s.U.at(Counter(record));
    const std::string shown = quoted(keyword);
    std::string number = std::to_string(record);
    table += std::string(6 - std::min<std::size_t>(6, number.size()), ' ') + number + "  " + shown +
             std::string(shown.size() < 21 ? 21 - shown.size() : 1, ' ') + "  " +
             quoted(s.V.at(Counter(record))) + "\n";
  }
  return table;
}

std::string warning_list(const Warnings& warnings) {
  if (warnings.empty()) return "No warnings.\n";
  std::string list = "\nWarnings:\n";
  for (const auto& warning : warnings) list += "- " + warning + "\n";
  return list;
}

}  // namespace

int check_mapping(Runtime& runtime) {
  Channels& channels = runtime.channels();
  BreakCheck& statement = runtime.statement();
  RunState s;
  try {
    channels.open("veldrano.dat", kMapping, kModeRead);
  } catch (const Failure& failure) {
    runtime.write_error(
        "veldrano: cannot read veldrano.dat: " + std::string(message_for(failure.number)) + "\n");
    return 2;
  }
  int stopped_by = 0;
  try {
    load_mapping(s, channels, statement);
  } catch (const Failure& failure) {
    stopped_by = failure.number;
  }
  channels.close_all();
  const FieldLines lines = field_lines(channels);
  const int records = std::min(static_cast<int>(s.LL), kLastRecord);
  Warnings warnings;
  if (std::optional<std::string> bytes = file_bytes(runtime.dos(), "veldrano.dat")) {
    add_byte_warnings(*bytes, warnings);
  }
  // An empty last line is told as that alone, though it also ends the loading early.
  const bool empty_last_line =
      records > 0 && s.U.at(Counter(records)).empty() && s.V.at(Counter(records)).empty();
  add_file_warnings(lines, empty_last_line ? 0 : stopped_by, records, warnings);
  add_record_warnings(s, lines, stopped_by, records, warnings);
  runtime.console().write_raw(record_table(s, records) + warning_list(warnings));
  return warnings.empty() ? 0 : 1;
}

}  // namespace veldrano
