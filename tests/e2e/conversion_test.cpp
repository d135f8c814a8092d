// The whole program on small inbounds: what each ticket becomes.

#include <sys/stat.h>

#include <tuple>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

// Runs the built program on small inbounds and compares its exit status, its output and the bytes
// of the files it leaves. The parameterized cases cover runs that succeed: each writes its files,
// runs once and compares the whole set of tickets. The tests after them cover repeated runs, the
// limits and the failures. There a first failure is routed and the tickets are walked again, and a
// further one ends the run with status 255 and a stop report, which is recognised by the failure's
// name followed by this constant.
constexpr const char* kEndReport = " in line No line number in module VELDRANO at address ";

struct ConversionCase {
  // Also becomes the suffix of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  std::map<std::string, std::string> inbound;   // file name -> bytes (veldrano.dat included)
  std::map<std::string, std::string> expected;  // tickets after the run
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ConversionCase. A failed case then prints its name instead of a dump of the struct.
void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.name;
}

// The fixture already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class Conversion : public Inbound, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(Conversion, LeavesTheExpectedTickets) {
  const auto& c = GetParam();
  for (const auto& [name, bytes] : c.inbound) put(name, bytes);
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // "in line" is part of every stop report, so finding it would show a failure that the exit
  // status alone does not describe.
  EXPECT_EQ(result.out.find("in line"), std::string::npos) << result.out;
  // The whole map is compared, so an input that should have been deleted or a copy that should not
  // exist fails the case as well.
  EXPECT_EQ(tickets(dir_.path()), c.expected);
}

const std::string kFoo = "FOO,Area PC-FOO\r\n";

INSTANTIATE_TEST_SUITE_P(
    Tickets, Conversion,
    ::testing::Values(
        ConversionCase{
            "four_lines_empty_mapping",
            {{"veldrano.dat", ""},
             {"PSNEWS01.TIC",
              crlf({"Area PC-DISTR", "File TEST.ZIP", "Release 01-01-95", "Desc Test file"})}},
            {{"PCNEWS01.TIC", crlf({"Area PC-DISTR", "File TEST.ZIP", "Desc Test file"})}}},
        ConversionCase{
            "line_2_area_without_match_is_put_back",
            {{"veldrano.dat", kFoo},
             {"PSNEWS01.TIC",
              crlf({"File A.ZIP", "Area PC-DISTR", "RELEASE x", "c", "Desc nothing here"})}},
            {{"PSNEWS01.TIC", crlf({"File A.ZIP", "Area PC-DISTR", "c", "Desc nothing here"})}}},
        ConversionCase{
            "line_2_area_with_match",
            {{"veldrano.dat", kFoo},
             {"PSNEWS01.TIC", crlf({"File A.ZIP", "Area PC-DISTR", "x", "y", "File FOO.ZIP"})}},
            {{"PCNEWS01.TIC", crlf({"File A.ZIP", "Area PC-FOO", "x", "y", "File FOO.ZIP"})}}},
        ConversionCase{"short_name",
                       {{"veldrano.dat", ""}, {"PSA.TIC", crlf({"Desc a"})}},
                       {{"PCPSA.TIC", crlf({"Desc a"})}}},
        ConversionCase{
            "empty_ticket", {{"veldrano.dat", ""}, {"PSEMPTY.TIC", ""}}, {{"PCSEMPTY.TIC", ""}}},
        ConversionCase{
            "near_area_lines_are_not_area_lines",
            {{"veldrano.dat", kFoo},
             {"PSNEAR.TIC", crlf({"AREA PC-DISTR", "Area PC-DISTR ", "x", "y", "File FOO.ZIP"})}},
            {{"PCPSNEAR.TIC",
              crlf({"AREA PC-DISTR", "Area PC-DISTR ", "x", "y", "File FOO.ZIP"})}}},
        ConversionCase{"release_lines_dropped_also_a_replacement",
                       {{"veldrano.dat", "FOO,RELEASE area\r\n"},
                        {"PSREL.TIC", crlf({"Area PC-DISTR", "Release", "RELEASED 01-01-95",
                                            "release me", "File FOO.ZIP", "Relea"})}},
                       {{"PCPSREL.TIC", crlf({"File FOO.ZIP", "Relea"})}}},
        ConversionCase{"lower_case_names_and_keyword",
                       {{"VELDRANO.DAT", "foo , Area PC-Foo \r\n"},
                        {"psnews01.tic", crlf({"Area PC-DISTR", "x", "y", "z", "Desc Foo"})}},
                       {{"PCNEWS01.TIC", crlf({"Area PC-Foo", "x", "y", "z", "Desc Foo"})},
                        {"VELDRANO.DAT", "foo , Area PC-Foo \r\n"}}},
        ConversionCase{"first_record_wins_on_a_line",
                       {{"veldrano.dat", "ZIP,Area PC-ZIP\r\nFOO,Area PC-FOO\r\n"},
                        {"PSTIE.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "File FOO.ZIP"})}},
                       {{"PCPSTIE.TIC", crlf({"Area PC-ZIP", "x", "y", "z", "File FOO.ZIP"})}}},
        ConversionCase{
            "lower_line_wins",
            {{"veldrano.dat", "ZIP,Area PC-ZIP\r\nFOO,Area PC-FOO\r\n"},
             {"PSTIE.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "a", "Desc FOO", "File ZIP"})}},
            {{"PCPSTIE.TIC", crlf({"Area PC-FOO", "x", "y", "z", "a", "Desc FOO", "File ZIP"})}}},
        ConversionCase{
            "columns_6_to_80_and_lines_from_5",
            {{"veldrano.dat", "FOO,Area PC-FOO\r\nBAR,Area PC-BAR\r\n"},
             {"PSCOL.TIC", crlf({"Area PC-DISTR", "Desc FOO on line 2", "x", "y", "F FOO.ZIP",
                                 std::string(81, '.') + "FOO", std::string(79, '.') + "BAR"})}},
            {{"PCPSCOL.TIC", crlf({"Area PC-BAR", "Desc FOO on line 2", "x", "y", "F FOO.ZIP",
                                   std::string(81, '.') + "FOO", std::string(79, '.') + "BAR"})}}},
        ConversionCase{"quoted_replacement_with_a_comma",
                       {{"veldrano.dat", "\"FOO\",\"Area PC-FOO, BAR\"\r\n"},
                        {"PSQ.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "File FOO"})}},
                       {{"PCPSQ.TIC", crlf({"Area PC-FOO, BAR", "x", "y", "z", "File FOO"})}}},
        ConversionCase{"each_area_line_searched_afresh_with_rewritten_lines_seen",
                       {{"veldrano.dat", "FOO,Area PC-ONE\r\nONE,Area PC-TWO\r\n"},
                        {"PSTWO.TIC",
                         crlf({"x", "y", "z", "w", "Area PC-DISTR", "Area PC-DISTR", "Desc FOO"})}},
                       {{"PCPSTWO.TIC",
                         crlf({"x", "y", "z", "w", "Area PC-ONE", "Area PC-TWO", "Desc FOO"})}}},
        // A ticket of one line after one whose line 2 stayed the area line is not put back.
        ConversionCase{
            "short_ticket_never_uses_a_stale_line_2",
            {{"veldrano.dat", ""},
             {"PSA1.TIC", crlf({"x", "Area PC-DISTR"})},
             {"PSB2.TIC", crlf({"only line"})}},
            {{"PSA1.TIC", crlf({"x", "Area PC-DISTR"})}, {"PCPSB2.TIC", crlf({"only line"})}}},
        // An empty keyword (an extra empty line at the end of the mapping) matches nothing.
        ConversionCase{
            "empty_keyword_matches_nothing",
            {{"veldrano.dat", "FOO,Area PC-FOO\r\n\r\n"},
             {"PSE.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "Desc bar", "Desc FOO"})}},
            {{"PCPSE.TIC", crlf({"Area PC-FOO", "x", "y", "z", "Desc bar", "Desc FOO"})}}},
        ConversionCase{"lf_only_ticket_is_one_line",
                       {{"veldrano.dat", ""}, {"PSLF.TIC", "Area PC-DISTR\nFile A\nRelease x\n"}},
                       {{"PCPSLF.TIC", "Area PC-DISTR\nFile A\nRelease x\n\r\n"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Inbound, AnnouncesEveryTicketInListingOrder) {
  put("veldrano.dat", "");
  // Created in reverse order, so that the output and TICINFO.DAT can match only if the listing is
  // sorted by name.
  put("PSB.TIC", crlf({"b"}));
  put("PSA.TIC", crlf({"a"}));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, announcement("PSA.TIC") + announcement("PSB.TIC"));
  EXPECT_EQ(read_file(path("TICINFO.DAT")), "PSA.TIC\r\nPSB.TIC\r\n");
}

// A second run over tickets put back by the first changes none of them (the same file, the same
// time) and says what the first said; a ticket that still changes, or that cannot be written,
// is converted as before.
TEST_F(Inbound, SecondRunLeavesPutBackTicketsAsTheyAre) {
  put("veldrano.dat", "FOO,Area PC-FOO\r\n");
  put("PSA.TIC", crlf({"File A", "Area PC-DISTR", "Release 1", "Desc none"}));
  put("PSB.TIC", crlf({"File B", "Area PC-DISTR", "Desc none"}));
  put("PSC.TIC", crlf({"File C", "Area PC-DISTR", "x", "y", "Desc FOO"}));
  const std::string said = announcement("PSA.TIC") + announcement("PSB.TIC");
  RunResult first = run();
  ASSERT_EQ(first.exit_status, 0) << first.out;
  EXPECT_EQ(first.out, said + announcement("PSC.TIC"));
  const auto before = folder(dir_.path());
  auto identity = [&](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(path(name).c_str(), &status), 0) << name;
    return std::tuple(status.st_ino, status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  };
  const auto a = identity("PSA.TIC"), b = identity("PSB.TIC");

  put("PSD.TIC", "File D\r\nArea PC-DISTR\r\nDesc lf\n");  // its copy ends in CR LF
  RunResult second = run();
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out, said + announcement("PSD.TIC"));
  EXPECT_EQ(identity("PSA.TIC"), a);
  EXPECT_EQ(identity("PSB.TIC"), b);
  auto after = folder(dir_.path());
  EXPECT_EQ(after["PSD.TIC"], "File D\r\nArea PC-DISTR\r\nDesc lf\n\r\n");
  after.erase("PSD.TIC");
  after.erase("TICINFO.DAT");
  auto kept = before;
  kept.erase("TICINFO.DAT");
  EXPECT_EQ(after, kept);

  // Read-only, its put-back is refused as ever: the run stops with 75 and no copy is left.
  ASSERT_EQ(::chmod(path("PSA.TIC").c_str(), 0444), 0);
  RunResult refused = run();
  EXPECT_EQ(refused.exit_status, 255);
  EXPECT_NE(refused.out.find("Path/File access error"), std::string::npos) << refused.out;
  EXPECT_FALSE(std::filesystem::exists(path("PCPSA.TIC")));
  EXPECT_EQ(read_file(path("PSA.TIC")), before.at("PSA.TIC"));
}

TEST_F(Inbound, EmptyInboundEndsNormally) {
  put("veldrano.dat", "FOO,Area PC-FOO\r\n");
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  // The listing is still written when there are no tickets, as an empty file.
  EXPECT_EQ(read_file(path("TICINFO.DAT")), "");
}

TEST_F(Inbound, MissingMappingConvertsWithoutRewriting) {
  put("PSA.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "File FOO", "Release 1"}));
  put("PSB.TIC", crlf({"x", "Area PC-DISTR"}));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(tickets(dir_.path()),
            (std::map<std::string, std::string>{
                {"PCPSA.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "File FOO"})},
                {"PSB.TIC", crlf({"x", "Area PC-DISTR"})}}));
}

TEST_F(Inbound, FailureInSecondTicketWalksAgainAndStops) {
  put("veldrano.dat", "");
  put("PSA.TIC", crlf({"a"}));
  std::string too_long;
  // One line more than the 400 a ticket may have.
  for (int i = 0; i < 401; ++i) too_long += "line\r\n";
  put("PSB.TIC", too_long);
  put("PSC.TIC", crlf({"c"}));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 255);
  // The first pass converts PSA, fails on PSB (9, routed); the second pass finds PSA gone.
  EXPECT_EQ(result.out.rfind(announcement("PSA.TIC") + "\r\nFile not found" + kEndReport, 0), 0u)
      << result.out;
  // PSB.TIC keeps all its bytes, and PSC.TIC is untouched because neither pass gets as far as it.
  EXPECT_EQ(tickets(dir_.path()),
            (std::map<std::string, std::string>{
                {"PCPSA.TIC", crlf({"a"})}, {"PSB.TIC", too_long}, {"PSC.TIC", crlf({"c"})}}));
}

TEST_F(Inbound, FourHundredLinesAndRecordsAreTheLimit) {
  std::string ticket, records;
  for (int i = 1; i <= 400; ++i) ticket += "L" + std::to_string(i) + "\r\n";
  // The closing X keeps one keyword from being found inside another: without it, K4 and K40 would
  // both match in "K400" and win over record 400.
  for (int i = 1; i <= 400; ++i)
    records += "K" + std::to_string(i) + "X,Area R" + std::to_string(i) + "\r\n";
  put("veldrano.dat", records);
  // Five lines of its own and the 400 made above give 405.
  put("PSBIG.TIC", "Area PC-DISTR\r\nx\r\ny\r\nz\r\nDesc K400X\r\n" + ticket);
  RunResult result = run();
  // 405 lines: the 401st line fails with 9 and is routed; the second pass stops with the same.
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_NE(result.out.find("\r\nSubscript out of range" + std::string(kEndReport)),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(tickets(dir_.path()).count("PSBIG.TIC"));

  std::string exact = "Area PC-DISTR\r\nx\r\ny\r\nz\r\nDesc K400X\r\n";
  for (int i = 6; i <= 400; ++i) exact += "L\r\n";
  put("PSBIG.TIC", exact);
  result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // "Area R400" and CR LF are 11 bytes. The last record allowed is thus both loaded and reached by
  // the search.
  EXPECT_EQ(read_file(path("PCPSBIG.TIC")).substr(0, 11), "Area R400\r\n");
}

TEST_F(Inbound, FourHundredAndFirstRecordFailsTheSearch) {
  std::string records;
  // One record over the limit. Loading it does not stop the program by itself, as the first run
  // below still ends with 0.
  for (int i = 1; i <= 401; ++i)
    records += "K" + std::to_string(i) + "X,Area R" + std::to_string(i) + "\r\n";
  put("veldrano.dat", records);
  // A hit on line 5 comes before the search reaches record 401.
  put("PSHIT.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "Desc K7X"}));
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(read_file(path("PCPSHIT.TIC")).substr(0, 9), "Area R7\r\n");

  // Without a hit the search reaches record 401 in the handling state: a stop report.
  put("PSMISS.TIC", crlf({"Area PC-DISTR", "x", "y", "z", "Desc none"}));
  result = run();
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_NE(result.out.find("\r\nSubscript out of range" + std::string(kEndReport)),
            std::string::npos)
      << result.out;
  // The failure comes during the search, before any output: the input keeps its bytes and no copy
  // appears.
  EXPECT_EQ(read_file(path("PSMISS.TIC")), crlf({"Area PC-DISTR", "x", "y", "z", "Desc none"}));
  EXPECT_FALSE(std::filesystem::exists(path("PCPSMISS.TIC")));
}

// A ticket the run may not delete is never copied: runs over it with a tosser taking the PC
// files between them hand on one copy, made by the run after the sysop mends it. Also when its
// PC name holds other bytes: the input's step is checked first.
TEST_F(Inbound, ReadOnlyInputIsCopiedOnceWhenMended) {
  put("veldrano.dat", "");
  put("PSRO.TIC", crlf({"a"}));
  put("PCPSRO.TIC", crlf({"other"}));
  chmod(path("PSRO.TIC").c_str(), 0444);
  int copies = 0;
  auto toss = [&] {
    if (!std::filesystem::exists(path("PCPSRO.TIC"))) return;
    EXPECT_EQ(read_file(path("PCPSRO.TIC")), crlf({"a"}));
    std::filesystem::remove(path("PCPSRO.TIC"));
    ++copies;
  };
  RunResult result = run();
  // Delete refused with 75 (routed); the second pass meets the same and stops.
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_NE(result.out.find("\r\nPath/File access error" + std::string(kEndReport)),
            std::string::npos)
      << result.out;
  EXPECT_EQ(read_file(path("PCPSRO.TIC")), crlf({"other"}));
  std::filesystem::remove(path("PCPSRO.TIC"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run().exit_status, 255);
    toss();
  }
  EXPECT_EQ(copies, 0);
  chmod(path("PSRO.TIC").c_str(), 0644);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run().exit_status, 0);
    toss();
  }
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(tickets(dir_.path()), (std::map<std::string, std::string>{}));
}

TEST_F(Inbound, DiskFullRemovesThePartialCopyAndKeepsTheInput) {
  put("veldrano.dat", "");
  std::string big;
  // Each line is 48 characters and CR LF, 50 bytes, so the ticket and its copy need 10000 bytes,
  // well over the limit of 4096 set below. The listing, a single name, stays far under it.
  for (int i = 0; i < 200; ++i) big += "Desc a long line of ticket text to fill the disk\r\n";
  put("PSBIG.TIC", big);
  RunOptions options;
  options.file_size_limit = 4096;
  RunResult result = run(options);
  EXPECT_EQ(result.exit_status, 255) << result.out;
  EXPECT_NE(result.out.find("\r\nDisk full" + std::string(kEndReport)), std::string::npos)
      << result.out;
  // No PCPSBIG.TIC may be left: a partial copy would look like a converted ticket.
  EXPECT_EQ(tickets(dir_.path()), (std::map<std::string, std::string>{{"PSBIG.TIC", big}}));
}

TEST_F(Inbound, HelpAndVersionTouchNothing) {
  put("PSA.TIC", crlf({"a"}));
  for (const char* arg : {"--help", "-h", "--version"}) {
    RunOptions options;
    options.args = {arg};
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.out.find("veldrano"), std::string::npos) << arg;
    // The whole folder is compared, not only the tickets, so a TICINFO.DAT written by an ordinary
    // run would show here too.
    EXPECT_EQ(folder(dir_.path()), (std::map<std::string, std::string>{{"PSA.TIC", crlf({"a"})}}));
  }
}

}  // namespace
}  // namespace veldrano::testing
