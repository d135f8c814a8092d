#include "conversion/mapping_check.hpp"

#include <string>
#include <utility>
#include <vector>

#include "conversion/mapping_table.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kLines = 2;
constexpr int kLastRecord = StringTable::kSize - 1;

// Where each field of the file starts, as line numbers the way an editor counts them (a line
// ends at CR LF, CR or LF alone), with the field reader's rules for where a field ends; and the
// first line that ends in LF alone, which the field reader does not take as a line end.
struct FieldLines {
  std::vector<int> starts;
  int bare_line_feed = 0;  // 0 when there is none
};

FieldLines field_lines(Channels& channels) {
  constexpr int kLineFeed = 0x0A, kCarriageReturn = 0x0D, kBlank = 0x20, kQuote = 0x22,
                kComma = 0x2C;
  enum class In { kGap, kUnquoted, kQuoted, kAfterQuote };
  FieldLines found;
  channels.open("veldrano.dat", kLines, kModeRead);
  ByteSource& source = channels.input(kLines);
  In in = In::kGap;
  bool line_feed_belongs = false;  // a CR has just ended a field: an LF right after it goes too
  bool after_line_feed = false;    // in an unquoted field, the last byte was a dropped LF
  int line = 1;
  int previous = ByteSource::kEnd;
  for (int byte; (byte = source.take(Site::current())) != ByteSource::kEnd; previous = byte) {
    const int here = line;
    const bool bare = byte == kLineFeed && previous != kCarriageReturn;
    if (byte == kCarriageReturn || bare) ++line;
    if (bare && found.bare_line_feed == 0) found.bare_line_feed = here;
    if (std::exchange(line_feed_belongs, false) && byte == kLineFeed) continue;
    if (in == In::kAfterQuote) {
      if (byte == kBlank) continue;
      in = In::kGap;
      if (byte == kComma) continue;
      if (byte == kCarriageReturn) {
        line_feed_belongs = true;
        continue;
      }
      // Any other byte begins the next field.
    }
    switch (in) {
      case In::kGap:
        if (byte == kBlank) break;
        found.starts.push_back(here);
        if (byte == kQuote) {
          in = In::kQuoted;
          break;
        }
        in = In::kUnquoted;
        after_line_feed = false;
        [[fallthrough]];
      case In::kUnquoted:
        if (byte == kComma || (byte == kCarriageReturn && !after_line_feed)) {
          line_feed_belongs = byte == kCarriageReturn;
          in = In::kGap;
        } else {
          after_line_feed = byte == kLineFeed;
        }
        break;
      case In::kQuoted:
        if (byte == kQuote) in = In::kAfterQuote;
        break;
      case In::kAfterQuote:
        break;
    }
  }
  channels.close(kLines);
  return found;
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

int check_mapping(Runtime& runtime) {
  Channels& channels = runtime.channels();
  BreakCheck& statement = runtime.statement();
  RunState s;
  std::vector<std::string> warnings;
  try {
    channels.open("veldrano.dat", kMapping, kModeRead);
  } catch (const Failure& failure) {
    runtime.console().write_raw("veldrano.dat: " + std::string(message_for(failure.number)) + "\n");
    return 2;
  }
  int stopped_by = 0;
  try {
    load_mapping(s, channels, statement);
  } catch (const Failure& failure) {
    stopped_by = failure.number;
  }
  channels.close_all();
  FieldLines lines;
  try {
    lines = field_lines(channels);
  } catch (const Failure&) {
    channels.close_all();  // lines are only a hint
  }
  auto line_of_record = [&](int record) {
    std::size_t field = 2 * static_cast<std::size_t>(record - 1);
    return field < lines.starts.size() ? " (line " + std::to_string(lines.starts[field]) + ")"
                                       : std::string();
  };
  if (lines.bare_line_feed != 0) {
    warnings.push_back("line " + std::to_string(lines.bare_line_feed) +
                       " ends in LF alone, which the run does not take as a line end: the LF is "
                       "dropped and the lines around it run together; save veldrano.dat with CR "
                       "LF line ends");
  }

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
    for (const String* field : {&keyword, &replacement}) {
      if (!field->empty() && field->back() == '\t') {
        warnings.push_back(where + ": " + quoted(*field) +
                           " ends in a tab, which stays in it (only blanks around a field are "
                           "removed)");
      }
    }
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
  runtime.console().write_raw(report);
  return warnings.empty() ? 0 : 1;
}

}  // namespace veldrano
