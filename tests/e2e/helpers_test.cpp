// The read-only helpers on the built program: --check reports the mapping file as the run loads
// it, --explain tells what the run would do with one ticket, and neither changes any file.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

// Tests of the two read-only helpers, run as real processes on a folder that each test fills. A
// test writes a mapping and tickets with put, starts the program through run_helper, and compares
// exit status and output with fixed text. Most tests share run_helper, which compares the folder
// before and after the call; those that need injected failures, signals or a converting run start
// the program themselves. Where a case loop reuses the folder, it is emptied first, and a
// converting run comes after the helper, since it changes the files that the helper reports on.
class Helpers : public Inbound {
 protected:
  // Runs veldrano with the arguments and checks that the folder is byte for byte as before.
  RunResult run_helper(const std::vector<std::string>& args) {
    // The snapshot is taken here, so whatever a test arranges must be in place before the call; a
    // file added by the program or lost during the run shows up as a difference.
    auto before = folder(dir_.path());
    RunOptions options;
    options.args = args;
    RunResult result = run(options);
    // EXPECT rather than ASSERT: a fatal assertion needs a function that returns void, and the
    // caller still wants the result to check its output.
    EXPECT_EQ(folder(dir_.path()), before) << "the folder changed";
    return result;
  }
};

// Records K001, K002, ... with their area lines.
std::string numbered_records(int count) {
  // No keyword here begins another, because the numbers have equal length. Without the zeros K1
  // would begin K10, and --check would warn of a shadowed keyword in a list meant to be clean.
  std::string text;
  for (int record = 1; record <= count; ++record) {
    std::string number = std::to_string(record);
    // Pads to three digits: 7 has size 1, so two zeros go in front and give 007. The count must
    // stay below 1000, since with four digits the unsigned subtraction would wrap and insert would
    // throw.
    number.insert(0, 3 - number.size(), '0');
    text += "K" + number + ",Area PC-" + number + "\r\n";
  }
  return text;
}

TEST_F(Helpers, CheckShowsACleanFileAsLoaded) {
  // Both lines hold things the reader must undo: blanks around a field, a lower-case keyword, and
  // a comma kept inside quote marks. The listing below must therefore show "ARJ" and the
  // replacement as one field.
  put("veldrano.dat",
      "NODELIST, Area PC-NODELIST\r\n"
      "  arj   , \"Area PC-ARCHIVERS, packers\"\r\n");
  RunResult result = run_helper({"--check"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "record  keyword (as compared)  replacement line\n"
            "     1  \"NODELIST\"             \"Area PC-NODELIST\"\n"
            "     2  \"ARJ\"                  \"Area PC-ARCHIVERS, packers\"\n"
            "No warnings.\n");
}

TEST_F(Helpers, CheckTakesFourHundredRecordsWithoutWarning) {
  // 400 is the largest count the run loads in full; the case with 401 records in the table below
  // covers the other side of the limit.
  put("veldrano.dat", numbered_records(400));
  RunResult result = run_helper({"--check"});
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // The record number is right-aligned in six columns, the width of the heading "record", hence
  // three blanks before 400.
  EXPECT_NE(result.out.find("   400  \"K400\""), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("No warnings."), std::string::npos);
}

// One mapping and the warnings it must raise. The name becomes the suffix of the test's name, so
// it has to be unique in the table and hold only letters, digits and underscores.
struct CheckCase {
  const char* name;
  std::string mapping;
  std::vector<std::string> warnings;  // each one line of the report
};

class CheckWarns : public Helpers, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckWarns, ExitsOneWithTheWarnings) {
  put("veldrano.dat", GetParam().mapping);
  RunResult result = run_helper({"--check"});
  EXPECT_EQ(result.exit_status, 1);
  // Checked for each mapping, though only control_bytes puts an ESC into the file; the report has
  // to show such a byte as the text \x1B.
  EXPECT_EQ(result.out.find('\x1B'), std::string::npos) << "a raw ESC on standard output";
  for (const auto& warning : GetParam().warnings) {
    // The line end before and the one after tie the warning to a whole line of the report, so a
    // longer or shorter wording fails. Further warnings in the report do not fail the test.
    EXPECT_NE(result.out.find("\n- " + warning + "\n"), std::string::npos)
        << "missing: " << warning << "\n"
        << result.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, CheckWarns,
    ::testing::Values(
        CheckCase{"empty_keyword",
                  "FOO,Area PC-FOO\r\n , Area PC-EMPTY\r\n",
                  {"record 2 (line 2): the keyword is empty, so it matches nothing: give it a "
                   "keyword or delete it"}},
        CheckCase{"odd_field_count",
                  "FOO,Area PC-FOO\r\nBAR\r\n",
                  {"record 2 (line 2) is incomplete (an odd number of fields): give it its missing "
                   "field or "
                   "delete it; until then the run loads no record after it and its next "
                   "failure stops it"}},
        CheckCase{"empty_last_line",
                  "FOO,Area PC-FOO\r\n\r\n",
                  {"record 2 (line 2) is an empty line, which matches nothing: delete the empty "
                   "last line"}},
        CheckCase{"four_hundred_and_one_records",
                  numbered_records(401),
                  {"more than 400 records: keep the file to 400; the run loads the first 400, "
                   "its next failure stops it, and a ticket that none of them matches stops it "
                   "with \"Subscript out of range\""}},
        CheckCase{
            "replacement_shifted_by_an_unquoted_comma",
            "FOO,Area PC-FOO\r\nARJ,Area PC-ARCHIVERS, packers\r\nZIP,Area PC-ZIP\r\n",
            {"record 3 (line 2): the replacement \"ZIP\" does not begin with \"Area \"; "
             "if that is not meant, the fields are shifted from here on (a comma outside "
             "quote marks, or a missing one): put a replacement that holds a comma between quote "
             "marks"}},
        CheckCase{
            "shift_after_a_quote_mark_inside_a_keyword",
            "5\"DISK,Area PC-DISK\r\nFOO\r\nBAR,Area PC-BAR\r\n",
            {"record 2 (line 2): the replacement \"BAR\" does not begin with \"Area \"; "
             "if that is not meant, the fields are shifted from here on (a comma outside "
             "quote marks, or a missing one): put a replacement that holds a comma between quote "
             "marks"}},
        CheckCase{"quoted_field_followed_by_a_field",
                  "\"ZIP\"Area PC-ZIP\r\nFOO\r\n",
                  {"record 2 (line 2) is incomplete (an odd number of fields): give it its missing "
                   "field or "
                   "delete it; until then the run loads no record after it and its next "
                   "failure stops it"}},
        CheckCase{"fields_ending_in_a_tab",
                  "ARJ\t,Area PC-ARJ\t\r\n",
                  {"record 1 (line 1): \"ARJ\t\" ends in a tab, which stays in it (only blanks "
                   "around a field are removed): delete the tab",
                   "record 1 (line 1): \"Area PC-ARJ\t\" ends in a tab, which stays in it (only "
                   "blanks around a field are removed): delete the tab"}},
        CheckCase{"keyword_shadowed_by_an_earlier_prefix",
                  "NODE,Area PC-NODE\r\nNODELIST,Area PC-NODELIST\r\n",
                  {"record 2 (line 2): the keyword \"NODELIST\" can never decide: record 1 "
                   "(\"NODE\") begins it and always wins: put it before record 1"}},
        CheckCase{"duplicate_keyword",
                  "zip,Area PC-ZIP\r\nFOO,Area PC-FOO\r\nZIP,Area PC-ZIP2\r\n",
                  {"record 3 (line 3): the keyword \"ZIP\" is a duplicate of record 1, which "
                   "always wins: delete one of them"}},
        CheckCase{"byte_order_mark",
                  "\xEF\xBB\xBF"
                  "FOO,Area PC-FOO\r\n",
                  {"veldrano.dat begins with a UTF-8 byte order mark, which becomes part of the "
                   "first keyword, so it never matches: save the file without it (plain "
                   "ASCII)"}},
        CheckCase{"empty_file",
                  "",
                  {"veldrano.dat is empty, so no area line is rewritten: write one record per "
                   "line, keyword, comma, replacement line"}},
        // Shown escaped: no ESC of the file reaches the terminal.
        CheckCase{"control_bytes",
                  "FOO,Area PC-FOO\r\nB\x1B[2JAR,Area PC-BAR\x07\r\n",
                  {"2 control bytes (the first on line 2: \\x1B), which stay in the fields (a "
                   "NUL is dropped): delete them"}},
        CheckCase{"line_feeds_alone",
                  "FOO,Area PC-FOO\nZIP,Area PC-ZIP\n",
                  {"2 lines end in LF alone (the first is line 1), which the run does not take "
                   "as line ends: the lines around them run together, so record 1's replacement "
                   "is read as \"Area PC-FOOZIP\" and every ticket it rewrites gets that line; "
                   "save veldrano.dat with CR LF line ends",
                   "record 2 (line 2) is incomplete (an odd number of fields): give it its missing "
                   "field or "
                   "delete it; until then the run loads no record after it and its next "
                   "failure stops it"}},
        CheckCase{"line_feed_alone_inside_a_keyword",
                  "NODE\nLIST,Area PC-NODELIST\r\n",
                  {"line 1 ends in LF alone, which the run does not take as a line end: the "
                   "lines around it run together, so record 1's keyword is read as "
                   "\"NODELIST\" and matches only a ticket line that holds that; save "
                   "veldrano.dat with CR LF line ends"}},
        // A quoted field that holds a line end puts extra lines into every ticket it rewrites.
        CheckCase{"quote_left_open_in_a_replacement",
                  "NODELIST,\"Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n",
                  {"record 1 (line 1): the replacement runs on past the end of line 1 (its quote "
                   "mark is not closed on that line), so every ticket it rewrites gets 2 extra "
                   "lines: close the quote mark on line 1"}},
        CheckCase{"quote_closed_on_the_next_line",
                  "FOO,Area PC-FOO\r\nARJ,\"Area PC-ARJ\r\n, packers\"\r\n",
                  {"record 2 (line 2): the replacement runs on past the end of line 2 (its quote "
                   "mark is not closed on that line), so every ticket it rewrites gets 1 extra "
                   "line: close the quote mark on line 2"}},
        CheckCase{"quote_left_open_in_a_keyword",
                  "FOO,Area PC-FOO\r\n\"NODELIST,Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n",
                  {"record 2 (line 2): the keyword runs on past the end of line 2 (its quote mark "
                   "is not closed on that line), so it matches no ticket line of CR LF line "
                   "ends: close the quote mark on line 2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// What the warnings of a mapping that spans lines say the run does to a ticket, it does.
TEST_F(Helpers, CheckSaysWhatTheRunDoesWithAMappingThatSpansLines) {
  // Ties a warning to the behaviour it foretells: the same mapping goes through --check and then
  // through a converting run.
  struct Case {
    const char* what;
    std::string mapping;
    std::string warned;     // a piece of the warning
    std::string converted;  // the ticket the run writes
  };
  // In the first case the open quote takes in both CR LF pairs, so the field is three lines, the
  // last one empty, and the ticket grows from 5 lines to 7. In the second the LF is dropped and
  // NEWS joins the first replacement, which stays one line.
  const std::vector<Case> cases = {
      {"quote left open", "NODELIST,\"Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n",
       "gets 2 extra lines",
       crlf({"Created by x", "Area PC-NODELIST", "NEWS,Area PC-NEWS", "", "Origin 2:250/1",
             "Path x", "File NODELIST.Z51"})},
      {"LF line ends", "NODELIST,Area PC-NODELIST\nNEWS,Area PC-NEWS\n",
       "record 1's replacement is read as \"Area PC-NODELISTNEWS\"",
       crlf({"Created by x", "Area PC-NODELISTNEWS", "Origin 2:250/1", "Path x",
             "File NODELIST.Z51"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second case would start with the PCNODE01.TIC that the first one left
    // behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    put("veldrano.dat", c.mapping);
    put("PSNODE01.TIC",
        crlf({"Created by x", "Area PC-DISTR", "Origin 2:250/1", "Path x", "File NODELIST.Z51"}));
    // The helper has to go first: the run below replaces PSNODE01.TIC by PCNODE01.TIC, and the
    // helper must leave the folder as it is.
    RunResult checked = run_helper({"--check"});
    EXPECT_EQ(checked.exit_status, 1);
    EXPECT_NE(checked.out.find(c.warned), std::string::npos) << checked.out;
    run();
    EXPECT_EQ(read_file(path("PCNODE01.TIC")), c.converted);
  }
}

TEST_F(Helpers, CheckWithoutAMappingFileExitsTwo) {
  RunResult result = run_helper({"--check"});
  // The third status of --check: 0 is a mapping without warnings, 1 one with warnings, 2 one that
  // could not be read. Then the message goes to standard error and standard output stays empty.
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "veldrano: cannot read veldrano.dat: File not found\n");
}

// Record 2 has a replacement that itself begins with RELEASE. That is what lets a later test see a
// rewritten line dropped by the rule for release lines.
const std::string kMapping = "NODELIST,Area PC-NODELIST\r\nRELEASE,RELEASE here\r\n";

TEST_F(Helpers, ExplainNamesTheRecordThatRewritesTheAreaLine) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", crlf({"Created by x", "Area PC-DISTR", "Origin 2:250/1", "Release 2026",
                            "File NODELIST.Z51", "Desc nodelist"}));
  RunResult result = run_helper({"--explain", "PSNODE01.TIC"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "Mapping: 2 records from veldrano.dat.\n"
            "Ticket PSNODE01.TIC: 6 lines, written as PCNODE01.TIC.\n"
            "Line 2 \"Area PC-DISTR\" becomes \"Area PC-NODELIST\": record 1 (keyword "
            "\"NODELIST\") found on line 5 at column 6.\n"
            "Line 4 \"Release 2026\" is dropped.\n"
            "PSNODE01.TIC is deleted and the copy stays as PCNODE01.TIC.\n");
}

TEST_F(Helpers, ExplainPutsBackATicketWhoseLineTwoStays) {
  put("veldrano.dat", kMapping);
  put("PSMISC02.TIC",
      crlf({"Created by x", "Area PC-DISTR", "File MISC.ZIP", "Origin 2:250/1", "Desc misc"}));
  RunResult result = run_helper({"--explain", "PSMISC02.TIC"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out,
            "Mapping: 2 records from veldrano.dat.\n"
            "Ticket PSMISC02.TIC: 5 lines, written as PCMISC02.TIC.\n"
            "Line 2 \"Area PC-DISTR\" stays: no keyword found from line 5 on.\n"
            "Line 2 is still \"Area PC-DISTR\": the copy is put back under PSMISC02.TIC and no "
            "PCMISC02.TIC remains.\n");
}

TEST_F(Helpers, ExplainDropsARewrittenLineThatBeginsWithRelease) {
  put("veldrano.dat", kMapping);
  put("psrel.tic", crlf({"Area PC-DISTR", "x", "y", "z", "Desc RELEASE notes"}));
  RunResult result = run_helper({"--explain", "psrel.tic"});
  EXPECT_EQ(result.exit_status, 0);
  // Known by the upper-case DOS names the listing gives and the run creates.
  EXPECT_EQ(result.out,
            "Mapping: 2 records from veldrano.dat.\n"
            "Ticket PSREL.TIC: 5 lines, written as PCPSREL.TIC.\n"
            "Line 1 \"Area PC-DISTR\" becomes \"RELEASE here\": record 2 (keyword \"RELEASE\") "
            "found on line 5 at column 6.\n"
            "Line 1 \"RELEASE here\" is dropped.\n"
            "PSREL.TIC is deleted and the copy stays as PCPSREL.TIC.\n");
}

// A C1 control (0x9B, a CSI of its own) in a ticket's name, its lines and the mapping is shown
// escaped by --check, --explain and the log, as a C0 one is; a byte from 0xA0 up stays as it is,
// and the run's console lines keep the name's bytes.
TEST_F(Helpers, ControlBytesFromC1AreShownEscaped) {
  const std::string csi = "\x9B";
  const std::string ticket = "PS" + csi + "1.TIC";
  put("veldrano.dat", "NODE" + csi + "2J,Area PC-NODE" + csi + "\xA0\r\n");
  put(ticket, crlf({"Created by x", "Area PC-DISTR", "Release " + csi + "2J", "x",
                    "File NODE" + csi + "2J.ZIP"}));
  RunResult check = run_helper({"--check"});
  EXPECT_EQ(check.exit_status, 0) << check.out;
  EXPECT_EQ(check.out.find(csi), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"NODE\\x9B2J\""), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("\"Area PC-NODE\\x9B\xA0\""), std::string::npos) << check.out;

  RunResult explain = run_helper({"--explain", ticket});
  EXPECT_EQ(explain.exit_status, 0);
  EXPECT_EQ(explain.out,
            "Mapping: 1 record from veldrano.dat.\n"
            "Ticket PS\\x9B1.TIC: 5 lines, written as PCPS\\x9B1.TIC.\n"
            "Line 2 \"Area PC-DISTR\" becomes \"Area PC-NODE\\x9B\xA0\": record 1 (keyword "
            "\"NODE\\x9B2J\") found on line 5 at column 6.\n"
            "Line 3 \"Release \\x9B2J\" is dropped.\n"
            "PS\\x9B1.TIC is deleted and the copy stays as PCPS\\x9B1.TIC.\n");

  RunOptions options;
  options.args = {"--log", "run.log"};
  RunResult logged = run(options);
  EXPECT_EQ(logged.exit_status, 0);
  EXPECT_NE(logged.out.find(announcement(ticket)), std::string::npos) << logged.out;
  const std::string log = read_file(path("run.log"));
  EXPECT_EQ(log.find(csi), std::string::npos) << log;
  EXPECT_NE(log.find("ticket: PS\\x9B1.TIC -> PCPS\\x9B1.TIC kept; File NODE\\x9B2J.ZIP; line 2 "
                     "rewritten by record 1 \"NODE\\x9B2J\""),
            std::string::npos)
      << log;
}

// The arguments of one --explain call that must exit 2, and the text its report must end with.
struct ExplainFailureCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected_tail;  // the end of the output
};

class ExplainFails : public Helpers, public ::testing::WithParamInterface<ExplainFailureCase> {};

TEST_P(ExplainFails, ExitsTwo) {
  put("veldrano.dat", kMapping);
  std::string long_ticket;
  for (int line = 1; line <= 401; ++line) long_ticket += "Desc " + std::to_string(line) + "\r\n";
  put("PSLONG.TIC", long_ticket);
  RunResult result = run_helper(GetParam().args);
  EXPECT_EQ(result.exit_status, 2);
  const std::string& tail = GetParam().expected_tail;
  // Fatal, because with a shorter output the subtraction below would wrap and substr would throw
  // instead of reporting a failed test.
  ASSERT_GE(result.out.size(), tail.size()) << result.out;
  // Just the end is compared, so the part of the report that comes before it, such as the line
  // about the mapping, is left open.
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
}

// The two failures lie at different steps, one at the open and one in the middle of reading. In
// both the header is the bare name, since the number of lines was never learned.
INSTANTIATE_TEST_SUITE_P(
    Tickets, ExplainFails,
    ::testing::Values(
        ExplainFailureCase{"missing_ticket",
                           {"--explain", "PSNONE.TIC"},
                           "Ticket PSNONE.TIC:\nThe run would fail on this ticket at its open "
                           "with \"File not found\" (53): the file is gone: another program "
                           "took it, or the run's first walk converted it.\n"},
        // Named by its header, though it is never read to its end.
        ExplainFailureCase{"ticket_of_401_lines",
                           {"--explain", "PSLONG.TIC"},
                           "Ticket PSLONG.TIC:\nThe run would fail on this ticket reading line "
                           "401 with \"Subscript out of range\" (9): the run reads at most 400 "
                           "lines of a ticket: have the sender split it, or move it out of the "
                           "inbound.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnseenCase {
  const char* name;
  std::string file;  // the name given to --explain
  std::string why;   // the end of the report
};

class ExplainUnseen : public Helpers, public ::testing::WithParamInterface<UnseenCase> {};

// A file that ls shows but the run does not see is named with the reason, and exits 2.
TEST_P(ExplainUnseen, SaysWhyTheRunDoesNotSeeIt) {
  // The whole set of files is laid out for each case, and the parameter picks the one asked about.
  // PSNODE01.TIC is the ordinary ticket that the link points to and that hides its lower-case
  // twin.
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", crlf({"a", "Area PC-DISTR"}));
  // Needs a file system that tells case apart; elsewhere this would overwrite PSNODE01.TIC and
  // there would be no twin.
  put("psnode01.tic", crlf({"b"}));
  put("PSNODELIST.TIC", crlf({"c"}));
  put(".veldrano-PSX", crlf({"d"}));
  // The target is a relative name, which is resolved from the link's own folder, so it does not
  // depend on where the test runs.
  std::filesystem::create_symlink("PSNODE01.TIC", path("PSLINK.TIC"));
  std::filesystem::create_directory(path("PSDIR.TIC"));
  RunResult result = run_helper({"--explain", GetParam().file});
  EXPECT_EQ(result.exit_status, 2);
  // The reason must be the last thing in the report, so a file named here may not also be
  // explained as a ticket afterwards.
  const std::string tail = "Not seen by the run: \"" + GetParam().file + "\": " + GetParam().why;
  ASSERT_GE(result.out.size(), tail.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExplainUnseen,
    ::testing::Values(
        UnseenCase{"symlink", "PSLINK.TIC",
                   "a symbolic link, which the run never follows: put the file itself here.\n"},
        UnseenCase{"directory", "PSDIR.TIC", "a directory, not a file.\n"},
        UnseenCase{"not_a_dos_name", "PSNODELIST.TIC",
                   "not a DOS name (at most 8 characters, a dot and 3, none of "
                   "\\/:*?\"<>|+,;=[]): rename it.\n"},
        UnseenCase{"case_twin", "psnode01.tic",
                   "hidden by its case twin PSNODE01.TIC (both are PSNODE01.TIC to the run): "
                   "rename one of them.\n"},
        UnseenCase{"temporary_file", ".veldrano-PSX",
                   "a hidden temporary file (a run writes its files under such a name "
                   "first).\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// --explain foresees the failures of a ticket's file steps that the run would meet, with exit 2
// and the file the step concerns: a read-only ticket (75), a PC name taken by a directory (75)
// or holding other bytes (58); the same bytes are replaced.
TEST_F(Helpers, ExplainForeseesTheFailuresOfTheFileSteps) {
  const std::string ticket = crlf({"File A.ZIP", "Area PC-X"});
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int exit_status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"read-only", [&] { ::chmod(path("PSNEWS01.TIC").c_str(), 0444); }, 2,
       "at its close (no copy is published) with \"Path/File access error\" (75): PSNEWS01.TIC "
       "is read-only"},
      {"directory", [&] { std::filesystem::create_directory(path("PCNEWS01.TIC")); }, 2,
       "writing its copy with \"Path/File access error\" (75): PCNEWS01.TIC is read-only"},
      {"other bytes", [&] { put("PCNEWS01.TIC", "other"); }, 2,
       "writing its copy with \"File already exists\" (58): PCNEWS01.TIC holds other bytes"},
      {"same bytes", [&] { put("PCNEWS01.TIC", ticket); }, 0,
       "PSNEWS01.TIC is deleted and the copy stays as PCNEWS01.TIC."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    put("veldrano.dat", "");
    put("PSNEWS01.TIC", ticket);
    c.arrange();
    RunResult explained = run_helper({"--explain", "PSNEWS01.TIC"});
    EXPECT_EQ(explained.exit_status, c.exit_status) << explained.out;
    EXPECT_NE(explained.out.find(c.says), std::string::npos) << explained.out;
    RunResult result = run();
    EXPECT_EQ(result.exit_status, c.exit_status == 0 ? 0 : 255) << "the run disagrees";
  }
}

// Three or five names of one DOS name: --explain names the one winner, and the end of a run with
// a log names every loser (a loser once asked about another loser, and they asked back for ever:
// the stack ran out).
TEST_F(Helpers, ManyCaseTwinsNameTheirWinner) {
  // The first name of each list must be the winner, the spelling in capitals; the checks below
  // take the names from index 1 on as losers.
  for (const std::vector<std::string>& twins : std::vector<std::vector<std::string>>{
           {"PSTWIN01.TIC", "pstwin01.tic", "Pstwin01.tic"},
           {"PSTWIN01.TIC", "pstwin01.tic", "Pstwin01.tic", "pStwin01.tic", "psTwin01.TIC"}}) {
    SCOPED_TRACE(twins.size());
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(entry.path());
    for (const std::string& twin : twins) put(twin, crlf({"File " + twin, "Area PC-X"}));
    // Asks about a loser, so the answer has to lead to the winner and not to another of the
    // losers.
    RunResult explained = run_helper({"--explain", "pstwin01.tic"});
    EXPECT_NE(explained.out.find("hidden by its case twin PSTWIN01.TIC"), std::string::npos)
        << explained.exit_status << explained.out;
    RunOptions options;
    // With "-" the log goes to standard error, where the lines about unseen files are looked for
    // below.
    options.args = {"--log", "-"};
    // Bounds the run, so that losers asking each other without end would fail the test instead of
    // holding it up.
    options.timeout_seconds = 30;
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 0) << result.out;
    for (std::size_t i = 1; i < twins.size(); ++i) {
      // The winner is converted by then: the losers are hidden by a name nothing holds.
      EXPECT_NE(result.err.find("unseen: " + twins[i] + ": hidden by its case twin"),
                std::string::npos)
          << result.err;
    }
  }
}

// A pattern is a dry run of the inbound: each ticket the run sees in listing order with what
// the readers pass over in silence, then what the pattern matches that the run does not see.
TEST_F(Helpers, ExplainOfAPatternGoesThroughTheInbound) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", crlf({"Created by x", "Area PC-DISTR", "x", "y", "File NODELIST.Z51"}));
  // Three lines end in LF alone, which the run does not count as line ends, so it sees a single
  // line.
  put("psbare.tic", "a\nArea PC-DISTR\nb\n");
  // The two lines take 3 bytes each, so the 0x1A is at offset 6 and "c" CR LF are the 3 bytes
  // after it. The literals are kept apart because c is a hex digit and would become part of the
  // escape.
  put("PSEOF.TIC", crlf({"a", "b"}) + "\x1A" + "c\r\n");
  // The length is given because a string built from the bare literal would end at the first NUL:
  // a, two NULs, CR, LF, b, CR, LF make 8 bytes.
  put("PSNUL.TIC", std::string("a\0\0\r\nb\r\n", 8));
  put("PSNODELIST.TIC", crlf({"c"}));
  // Does not match the pattern, so it may not be mentioned at all; PSNODELIST.TIC matches but is
  // no DOS name, so it belongs to the closing part.
  put("OTHER.TIC", crlf({"c"}));
  RunResult result = run_helper({"--explain", "PS*.TIC"});
  // Neither the warnings nor the unseen file raises the status of a pattern. Asked for by its own
  // name, the same PSNODELIST.TIC gives 2.
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // The order is that of the upper-case DOS names: PSBARE, PSEOF, PSNODE01, PSNUL, although
  // psbare.tic is written in lower case on disk.
  const std::vector<std::string> in_order = {
      "\"PS*.TIC\" matches 4 tickets the run sees.\n",
      "Ticket PSBARE.TIC: 1 line, written as PCPSBARE.TIC.\n"
      "Warning: 3 of its 3 lines end in LF alone, which the run does not take as a line end: "
      "those lines run together; have the sender write CR LF line ends.\n",
      "Ticket PSEOF.TIC: 2 lines, written as PCPSEOF.TIC.\n"
      "Warning: a 0x1A byte at offset 6 ends the ticket for the run: the 3 bytes after it are "
      "neither read nor copied.\n",
      "Ticket PSNODE01.TIC: 5 lines",
      "Ticket PSNUL.TIC: 2 lines, written as PCPSNUL.TIC.\n"
      "Warning: 2 NUL bytes, which the run drops from PSNUL.TIC.\n",
      "Not seen by the run: \"PSNODELIST.TIC\": not a DOS name"};
  std::size_t at = 0;
  // Each search starts where the last match ended, so a piece that is present but too early counts
  // as missing.
  for (const std::string& piece : in_order) {
    std::size_t found = result.out.find(piece, at);
    // Fatal, since adding to npos would wrap and send the next searches to a wrong place.
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n"
                                        << result.out;
    at = found + piece.size();
  }
  EXPECT_EQ(result.out.find("OTHER.TIC"), std::string::npos);
}

TEST_F(Helpers, ExplainOfSeveralNamesExitsTwoWhenOneWouldFail) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", crlf({"a", "Area PC-DISTR"}));
  // The good name comes first, which shows that a later failure sets the status for the whole call
  // but does not take away the report already given.
  RunResult result = run_helper({"--explain", "PSNODE01.TIC", "PSNONE.TIC"});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_NE(result.out.find("Ticket PSNODE01.TIC: 2 lines"), std::string::npos) << result.out;
  // The two line ends check that an empty line parts one ticket's report from the next.
  EXPECT_NE(result.out.find("\n\nTicket PSNONE.TIC:\nThe run would fail on this ticket at its "
                            "open with \"File not found\""),
            std::string::npos)
      << result.out;
}

// Whatever file call fails, a helper ends through the program's own ending: a report, a warning
// or a stop report, and never an abort.
TEST_F(Helpers, NeverAbortsWhenAFileCallFails) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", crlf({"Created by x", "Area PC-DISTR", "x", "y", "File NODELIST.Z51"}));
  // The first element spells out its type so that the type of the list can be deduced; the second
  // then converts to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, {"--explain", "PSNODE01.TIC"}}) {
    for (const char* call : {"open", "read", "close"}) {
      // Fails the first to the fourth call of each kind in turn. If a helper makes fewer such
      // calls, nothing fails and it ends normally, which is why the ordinary statuses are accepted
      // below.
      for (int n = 1; n <= 4; ++n) {
        // run_helper passes on nothing but arguments, so a test that needs a preloaded library or
        // environment variables calls run itself.
        RunOptions options;
        options.args = args;
        options.preload = {INJECT_LIBRARY};
        // AddressSanitizer refuses to start when another library is loaded ahead of its runtime,
        // which a preload does; the last setting turns that check off for builds that use it.
        options.env = {{"INJECT_CALL", call},
                       {"INJECT_N", std::to_string(n)},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        RunResult result = run(options);
        const std::string where = args[0] + " with " + call + " " + std::to_string(n) + " failing";
        // 0 to 2 are the helpers' own answers and 255 is the status of a stop report; a death by
        // abort would give something else.
        EXPECT_TRUE(result.exit_status <= 2 || result.exit_status == 255)
            << where << ": exit " << result.exit_status << "\n"
            << result.err;
        // Only --check's own word that it cannot read the file goes to standard error.
        EXPECT_TRUE(result.err.empty() ||
                    result.err.rfind("veldrano: cannot read veldrano.dat: ", 0) == 0)
            << where << ": " << result.err;
      }
    }
  }
}

TEST_F(Helpers, CheckWhoseMappingCloseFailsEndsWithAStopReport) {
  put("veldrano.dat", kMapping);
  RunOptions options;
  options.args = {"--check"};
  options.preload = {INJECT_LIBRARY};
  options.env = {
      {"INJECT_CALL", "close"}, {"INJECT_N", "1"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
  RunResult result = run(options);
  EXPECT_EQ(result.exit_status, 255) << result.err;
  // The text of a stop report up to its address. The address itself can change between builds, so
  // below it is checked by its length: nine characters and CR LF make the 11.
  const std::string head =
      "\r\nDevice I/O error in line No line number in module VELDRANO at address ";
  ASSERT_EQ(result.out.substr(0, head.size()), head) << result.out;
  EXPECT_EQ(result.out.size(), head.size() + 11) << result.out;  // "XXXX:XXXX" CR LF
}

// Whether the process has its own handler for the signal in place.
bool catches(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // SigCgt in /proc is the set of signals the process catches, as a hexadecimal mask. If the
    // process is already gone the file does not open, the loop never starts and the answer is
    // false.
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // The label is seven characters long; stoull skips the tab after it.
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n - 1, so SIGTERM, which is 15, is bit 14: a mask of 4000 gives true.
    return (mask >> (signal_number - 1)) & 1;
  }
  return false;
}

// A break while the mapping loads (a field of 128 MiB of NUL bytes, which the reader drops, keeps
// it loading): the helper ends with the break text and the status of an unfinished answer.
TEST_F(Helpers, BreakWhileTheMappingLoadsEndsWithBreak) {
  {
    std::ofstream mapping(path("veldrano.dat"), std::ios::binary);
    mapping << "A,";
    // Seeks forward without writing, which leaves a gap that reads as NUL bytes and need not take
    // up disk space. The block around the stream closes it, so the file is complete before the
    // program starts.
    mapping.seekp(128 << 20, std::ios::cur);
    mapping << "Area PC-A\r\n";
  }
  put("PSNODE01.TIC", crlf({"Created by x", "Area PC-DISTR"}));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, {"--explain", "PSNODE01.TIC"}}) {
    RunOptions options;
    options.args = args;
    Process process(dir_.path().string(), options);
    // Before the handler is in place SIGTERM would simply kill the process, so the signal waits
    // for it. The limit of 5000 tries, at least 5 seconds, keeps a program that never installs one
    // from hanging the test.
    for (int tries = 0; tries < 5000 && !catches(process.pid(), SIGTERM); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    process.signal(SIGTERM);
    RunResult result = process.wait();
    EXPECT_EQ(result.exit_status, 2) << args[0] << "\n" << result.err;
    // The whole output, not just its end: the break must come before any part of a report is
    // written.
    EXPECT_EQ(result.out, "*Break*") << args[0];
  }
}

// A dry run of a large inbound writes each ticket's part as it goes: a break keeps what it said.
TEST_F(Helpers, BreakDuringADryRunKeepsWhatItSaid) {
  put("veldrano.dat", "");
  // Enough tickets that the dry run is still going when the signal arrives; with few it could end
  // first and exit 0.
  for (int i = 0; i < 40000; ++i) {
    char name[16];
    // PS and six digits make the eight characters a DOS name allows, and the zeros make
    // PS000000.TIC the first in the listing. With the extension and the closing NUL it takes 13 of
    // the 16 bytes.
    std::snprintf(name, sizeof name, "PS%06d.TIC", i);
    put(name, crlf({"File A.ZIP", "Area PC-X"}));
  }
  RunOptions options;
  options.args = {"--explain", "PS*.TIC"};
  Process process(dir_.path().string(), options);
  // The break comes once the dry run has written its first parts (the bytes it wrote, as the
  // kernel counts them), long before its end.
  auto written = [&] {
    std::ifstream io("/proc/" + std::to_string(process.pid()) + "/io");
    std::string key;
    long long bytes = 0;
    while (io >> key >> bytes)
      if (key == "wchar:") return bytes;
    return 0LL;
  };
  // Waits for output rather than for a fixed time, so the break falls inside the dry run on fast
  // and slow machines alike; after 20000 tries the signal is sent anyway.
  for (int tries = 0; tries < 20000 && written() < 4096; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  process.signal(SIGTERM);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 2);
  // Together with the check for the first ticket this shows that parts already written survive and
  // that the break text comes after them.
  EXPECT_TRUE(result.out.ends_with("*Break*")) << result.out.substr(result.out.size() - 200);
  EXPECT_NE(result.out.find("Ticket PS000000.TIC"), std::string::npos);
}

}  // namespace
}  // namespace veldrano::testing
