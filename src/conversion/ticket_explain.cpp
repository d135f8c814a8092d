#include "conversion/ticket_explain.hpp"

#include <string>

#include "conversion/mapping_table.hpp"
#include "conversion/ticket_conversion.hpp"

namespace veldrano {

namespace {

constexpr int kMapping = 1;
constexpr int kTicket = 3;

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}
std::string number(Counter c) {
  return std::to_string(static_cast<int>(c));
}

std::string records(Counter count) {
  return number(count) + (count == 1 ? " record" : " records");
}

// Loads the mapping as the run would, saying what a failure would mean for the run.
std::string load(RunState& s, Channels& channels, BreakCheck& statement) {
  try {
    channels.open("veldrano.dat", kMapping, kModeRead);
    load_mapping(s, channels, statement);
    channels.close(kMapping);
    return "Mapping: " + records(s.LL) + " from veldrano.dat.\n";
  } catch (const Failure& failure) {
    channels.close_all();
    return "Mapping: " + records(s.LL) + "; loading veldrano.dat failed with " +
           quoted(message_for(failure.number)) +
           ", so the run goes on in its handling state and stops at the next failure.\n";
  }
}

}  // namespace

int explain_ticket(Runtime& runtime, std::string_view ticket) {
  Channels& channels = runtime.channels();
  BreakCheck& statement = runtime.statement();
  RunState s;
  AreaRewrite rewrite;
  std::string report = load(s, channels, statement);
  int lines_read = 0;  // I is counted up before a line is read, so it can run one ahead
  try {
    // The run knows a ticket by the upper-case DOS name the listing gives.
    assign(s.X, upper(ticket));
    channels.open(s.X, kTicket, kModeRead);
    while (!channels.at_end(kTicket)) {
      s.I += 1;
      channels.read_line(kTicket, s.A.at(s.I));
      ++lines_read;
    }
    channels.close(kTicket);
    const String output = concat("PC", right(s.X, 10));
    report += "Ticket " + s.X + ": " + number(s.I) + " lines, written as " + output + ".\n";
    for (s.K = 1; s.K <= s.I; s.K += 1) {
      std::string line = "Line " + number(s.K) + " ";
      if (s.A.at(s.K) == kAreaLine) {
        s.UM = 0;
        rewrite.run(s, statement, s.K);
        if (s.UM != 0) {
          report += line + quoted(kAreaLine) + " becomes " + quoted(s.A.at(s.K)) + ": record " +
                    number(s.UM) + " (keyword " + quoted(s.U.at(s.UM)) + ") found on line " +
                    number(s.M) + " at column " + number(s.J) + ".\n";
        } else {
          report += line + quoted(kAreaLine) + " stays: no keyword found from line 5 on.\n";
        }
      }
      if (upper(left(s.A.at(s.K), 7)) == kDroppedPrefix) {
        report += line + quoted(s.A.at(s.K)) + " is dropped.\n";
      }
    }
    if (s.I >= 2 && s.A.at(2) == kAreaLine) {
      report += "Line 2 is still " + quoted(kAreaLine) + ": the copy is put back under " + s.X +
                " and no " + output + " remains.\n";
    } else {
      report += s.X + " is deleted and the copy stays as " + output + ".\n";
    }
  } catch (const Failure& failure) {
    channels.close_all();
    report += "The run would fail on this ticket with " + quoted(message_for(failure.number)) +
              " (after reading " + std::to_string(lines_read) + " lines).\n";
    runtime.console().write_raw(report);
    return 2;
  }
  runtime.console().write_raw(report);
  return 0;
}

}  // namespace veldrano
