#include "conversion/mapping_check.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "conversion/mapping_table.hpp"
#include "conversion/raw_bytes.hpp"
#include "conversion/report_text.hpp"
#include "conversion/sites.hpp"
#include "services/directory_survey.hpp"
#include "services/field_tokenizer.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kLines = 2;
constexpr int kLastRecord = StringTable::kSize - 1;

using Warnings = std::vector<std::string>;

// Where each field of the file starts, as line numbers the way an editor counts them.
struct FieldLines {
  std::vector<int> starts;
};

enum class Field { kKeyword, kReplacement };

// Walks veldrano.dat a second time by the field reader's grammar. The lines are only a hint:
// when the file cannot be read again, there are none.
FieldLines field_lines(Channels& channels) {
  FieldLines found;
  try {
    channels.open(kMappingFile, kLines, kModeRead, sites::kCheckOpenLines);
    FieldTokenizer fields(channels.input(kLines, sites::kCheckLinesInput),
                          FieldTokenizer::Lines::kCounted);
    while (fields.next(nullptr, sites::kCheckNextField))
      found.starts.push_back(fields.start_line());
    channels.close(kLines, sites::kCheckCloseLines);
  } catch (const Failure&) {
    channels.discard(kLines);
    return {};
  }
  return found;
}

// The line a field of a record starts on; 0 when it is not known.
int line_of_field(const FieldLines& lines, int record, Field field) {
  std::size_t index = 2 * static_cast<std::size_t>(record - 1) + (field == Field::kReplacement);
  return index < lines.starts.size() ? lines.starts[index] : 0;
}

// " (line N)" for the line the record's keyword starts on, when it is known.
std::string line_of_record(const FieldLines& lines, int record) {
  const int line = line_of_field(lines, record, Field::kKeyword);
  return line != 0 ? " (line " + std::to_string(line) + ")" : std::string();
}

const String& field_text(const RunState& s, int record, Field field) {
  return field == Field::kKeyword ? s.U.at(Counter(record), sites::kCheckFieldKeyword)
                                  : s.V.at(Counter(record), sites::kCheckFieldReplacement);
}

// What the run makes of the field that the line ending in LF alone ends, when it is a loaded
// field the LF was dropped from (a quoted field keeps it, and is warned of on its own).
std::string joined_field(const RunState& s, const FieldLines& lines, int records, int line) {
  const auto after = std::upper_bound(lines.starts.begin(), lines.starts.end(), line);
  if (after == lines.starts.begin()) return {};
  const auto index = static_cast<int>(after - lines.starts.begin()) - 1;
  const int record = index / 2 + 1;
  const Field field = index % 2 == 0 ? Field::kKeyword : Field::kReplacement;
  if (record > records) return {};
  const String& text = field_text(s, record, field);
  if (text.find('\n') != String::npos) return {};
  const std::string read_as = ", so record " + std::to_string(record) + "'s ";
  return field == Field::kKeyword ? read_as + "keyword is read as " + quoted(text) +
                                        " and matches only a ticket line that holds that"
                                  : read_as + "replacement is read as " + quoted(text) +
                                        " and every ticket it rewrites gets that line";
}

// Lines that end in LF alone, and what the run makes of the first of them.
void add_line_feed_warning(const RawBytes& raw, const RunState& s, const FieldLines& lines,
                           int records, Warnings& warnings) {
  const ByteTally& bare = raw.bare_line_feeds;
  if (bare.count == 0) return;
  const int line = bare.line;
  std::string text =
      bare.count == 1
          ? "line " + std::to_string(line) +
                " ends in LF alone, which the run does not take as a line end: the lines "
                "around it run together"
          : std::to_string(bare.count) + " lines end in LF alone (the first is line " +
                std::to_string(line) +
                "), which the run does not take as line ends: the lines around them run together";
  warnings.push_back(text + joined_field(s, lines, records, line) +
                     "; save veldrano.dat with CR LF line ends");
}

// What the file as a whole and the end of loading tell.
void add_file_warnings(const FieldLines& lines, int stopped_by, int records, Warnings& warnings) {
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
  const String& keyword = s.U.at(Counter(record), sites::kCheckShadowedKeyword);
  for (int earlier = 1; earlier < record && !keyword.empty(); ++earlier) {
    const String& other = s.U.at(Counter(earlier), sites::kCheckShadowingKeyword);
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

// A field that holds a line end: only a quoted field can, one whose quote mark is not closed
// on its line. The run writes a replacement as it is, line ends and all.
void add_line_end_warning(const String& text, Field field, int line, const std::string& where,
                          Warnings& warnings) {
  if (text.find_first_of("\r\n") == String::npos) return;
  const std::string its_line = line != 0 ? "line " + std::to_string(line) : "its line";
  std::string effect;
  if (field == Field::kKeyword) {
    effect = "it matches no ticket line of CR LF line ends";
  } else {
    const int extra = line_of(text, text.size()) - 1;
    effect = "every ticket it rewrites gets " + std::to_string(extra) +
             (extra == 1 ? " extra line" : " extra lines");
  }
  warnings.push_back(where + ": the " + (field == Field::kKeyword ? "keyword" : "replacement") +
                     " runs on past the end of " + its_line +
                     " (its quote mark is not closed on that line), so " + effect +
                     ": close the quote mark on " + its_line);
}

// What each record tells, record by record. Only the first replacement that is not an area
// line is reported: the ones after it are likely shifted with it.
void add_record_warnings(const RunState& s, const FieldLines& lines, int stopped_by, int records,
                         Warnings& warnings) {
  bool shift_reported = false;
  for (int record = 1; record <= records; ++record) {
    const String& keyword = s.U.at(Counter(record), sites::kCheckRecordKeyword);
    const String& replacement = s.V.at(Counter(record), sites::kCheckRecordReplacement);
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
    for (const Field field : {Field::kKeyword, Field::kReplacement}) {
      add_line_end_warning(field_text(s, record, field), field, line_of_field(lines, record, field),
                           where, warnings);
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

// The control bytes the fields keep, counted with the NULs, which the reader drops.
ByteTally control_bytes(const RawBytes& raw) {
  ByteTally all = raw.controls;
  all.count += raw.nuls.count;
  if (raw.nuls.count != 0 && (raw.controls.count == 0 || raw.nuls.first < raw.controls.first)) {
    all.first = raw.nuls.first;
    all.line = raw.nuls.line;
    all.byte = raw.nuls.byte;
  }
  return all;
}

// What the raw bytes hold that the field reader passes over without a word: a byte order mark,
// nothing at all, control bytes, a 0x1A before the end.
void add_byte_warnings(const RawBytes& raw, Warnings& warnings) {
  if (raw.size == 0) {
    warnings.push_back(
        "veldrano.dat is empty, so no area line is rewritten: write one record "
        "per line, keyword, comma, replacement line");
    return;
  }
  if (raw.byte_order_mark) {
    warnings.push_back(
        "veldrano.dat begins with a UTF-8 byte order mark, which becomes part of "
        "the first keyword, so it never matches: save the file without it (plain "
        "ASCII)");
  }
  if (raw.unread() != 0) {
    warnings.push_back("line " + std::to_string(raw.end_mark_line) +
                       " holds a 0x1A byte, which ends the file for the run: nothing after "
                       "it is loaded; delete it");
  }
  if (const ByteTally controls = control_bytes(raw); controls.count != 0) {
    warnings.push_back(std::to_string(controls.count) +
                       (controls.count == 1 ? " control byte" : " control bytes") +
                       " (the first on line " + std::to_string(controls.line) + ": " +
                       escaped(std::string_view(&controls.byte, 1)) +
                       "), which stay in the fields (a NUL is dropped): delete them");
  }
}

std::string record_table(const RunState& s, int records) {
  std::string table = "record  keyword (as compared)  replacement line\n";
  for (int record = 1; record <= records; ++record) {
    const String& keyword = s.U.at(Counter(record), sites::kCheckTableKeyword);
    const std::string shown = quoted(keyword);
    std::string number = std::to_string(record);
    table += std::string(6 - std::min<std::size_t>(6, number.size()), ' ') + number + "  " + shown +
             std::string(shown.size() < 21 ? 21 - shown.size() : 1, ' ') + "  " +
             quoted(s.V.at(Counter(record), sites::kCheckTableReplacement)) + "\n";
  }
  return table;
}

std::string warning_list(const Warnings& warnings) {
  if (warnings.empty()) return "No warnings.\n";
  std::string list = "\nWarnings:\n";
  for (const auto& warning : warnings) list += "- " + warning + "\n";
  return list;
}

// Opens veldrano.dat on its channel: the open's failure number, 0 when it is open.
int open_mapping(Channels& channels) {
  try {
    channels.open(kMappingFile, kMapping, kModeRead, sites::kCheckOpenMapping);
  } catch (const Failure& failure) {
    return failure.number;
  }
  return 0;
}

std::string cannot_read(int failure) {
  return "cannot read veldrano.dat: " + std::string(message_for(failure));
}

// Loads veldrano.dat, open on its channel, into s as the run does and gives the number of
// records loaded with what a sysop should know about them. Leaves channels 1 and 2 closed.
int review_mapping(Channels& channels, platform::DosView& dos, BreakCheck& statement, RunState& s,
                   Warnings& warnings) {
  int stopped_by = 0;
  try {
    load_mapping(s, channels, statement);
  } catch (const Failure& failure) {
    stopped_by = failure.number;
  }
  channels.close(kMapping, sites::kCheckCloseMapping);
  const FieldLines lines = field_lines(channels);
  const int records = std::min(static_cast<int>(s.LL), kLastRecord);
  RawByteScan scan;
  if (const std::optional<std::size_t> size = read_in_pieces(
          dos, kMappingFile, [&](std::string_view piece) { return scan.add(piece); })) {
    const RawBytes raw = scan.finish(*size);
    add_byte_warnings(raw, warnings);
    add_line_feed_warning(raw, s, lines, records, warnings);
  }
  // An empty last line is told as that alone, though it also ends the loading early.
  const bool empty_last_line = records > 0 &&
                               s.U.at(Counter(records), sites::kCheckLastKeyword).empty() &&
                               s.V.at(Counter(records), sites::kCheckLastReplacement).empty();
  add_file_warnings(lines, empty_last_line ? 0 : stopped_by, records, warnings);
  add_record_warnings(s, lines, stopped_by, records, warnings);
  return records;
}

}  // namespace

int check_mapping(Runtime& runtime) {
  if (int failure = open_mapping(runtime.channels()); failure != 0) {
    runtime.write_error("veldrano: " + cannot_read(failure) + "\n");
    return 2;
  }
  RunState s;
  Warnings warnings;
  const int records =
      review_mapping(runtime.channels(), runtime.dos(), runtime.statement(), s, warnings);
  runtime.console().write_raw(record_table(s, records) + warning_list(warnings));
  return warnings.empty() ? 0 : 1;
}

std::vector<std::string> mapping_warnings(Channels& channels, platform::DosView& dos,
                                          BreakCheck& statement) {
  if (int failure = open_mapping(channels); failure != 0) return {cannot_read(failure)};
  RunState s;
  Warnings warnings;
  try {
    review_mapping(channels, dos, statement, s, warnings);
  } catch (const Failure& failure) {
    // The run that follows is not to be stopped by its log: the failure is told as a warning.
    channels.discard(kMapping);
    channels.discard(kLines);
    warnings.push_back(cannot_read(failure.number));
  }
  return warnings;
}

}  // namespace veldrano
