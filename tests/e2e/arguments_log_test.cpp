// The command line and the log on the built program: unknown arguments refused with nothing
// touched, -C and the forms of a value, the version's copyright, an answer that cannot be
// written, closed standard streams, the lines of --log for each kind of ending, runs appending
// to one log at once, and the word a run waiting for the lock says.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

const std::string kMapping = "NODELIST,Area PC-NODELIST\r\n";
const std::string kNodeTicket =
    crlf({"Created by x", "Area PC-DISTR", "Release 1", "y", "File NODELIST.Z51"});

// The lines of a log, each checked to begin with a local ISO 8601 time and a space.
std::vector<std::string> log_lines(const std::string& text) {
  static const std::regex stamp(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d (start|lock|listing|mapping|mapping warning|ticket|unchanged|duplicate|failure|set aside|pause|resume|break|unseen|end|refused)\b.*)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_match(line, stamp)) << "not a log line: " << line;
    lines.push_back(line.size() > 26 ? line.substr(26) : line);
  }
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line has no LF";
  return lines;
}

class Arguments : public Inbound {
 protected:
  RunResult run_with(const std::vector<std::string>& args) {
    RunOptions options;
    options.args = args;
    return run(options);
  }
  std::vector<std::string> logged() { return log_lines(read_file(path("run.log"))); }
  // An inbound of the mapping and one ticket; returns its files, to show nothing was touched.
  std::map<std::string, std::string> put_node_inbound() {
    put("veldrano.dat", kMapping);
    put("PSNODE01.TIC", kNodeTicket);
    return folder(dir_.path());
  }
};

TEST_F(Arguments, UnknownOnesAreRefusedWithNothingTouched) {
  const auto before = put_node_inbound();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry-run"},
                                               {"-n"},
                                               {"/?"},
                                               {"--HELP"},
                                               {"--explain"},
                                               {"-C"},
                                               {"-C", "/nonexistent"},
                                               {"--log"},
                                               {"--check", "--explain", "PSA.TIC"},
                                               {"--log", "x.log", "--check"},
                                               {"PSNODE01.TIC"},
                                               {"--log", "a", "--log", "b"}}) {
    RunResult result = run_with(args);
    const std::string what = args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(result.exit_status, 2) << what;
    EXPECT_EQ(result.out, "") << what;
    EXPECT_EQ(result.err.rfind("veldrano: ", 0), 0u) << what << ": " << result.err;
    EXPECT_EQ(folder(dir_.path()), before) << what;
  }
  // "/?" is answered with the whole help, which points to the manual; every line fits.
  RunResult help = run_with({"/?"});
  EXPECT_NE(help.err.find("See man veldrano."), std::string::npos) << help.err;
  std::istringstream lines(help.err);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(Arguments, DirectoryOptionConvertsThatDirectorysTickets) {
  fs::create_directory(path("inb"));
  write_file(path("inb/veldrano.dat"), kMapping);
  const std::vector<std::vector<std::string>> forms = {
      {"-C", "inb", "--log", "run.log"},
      {"--directory", "inb", "--log=run.log"},
      {"-Cinb", "--log", "run.log"},
      {"--log=run.log", "--directory=inb", "--"},
  };
  for (const std::vector<std::string>& args : forms) {
    write_file(path("inb/PSNODE01.TIC"), kNodeTicket);
    RunResult result = run_with(args);
    EXPECT_EQ(result.exit_status, 0) << args[0] << ": " << result.err;
    EXPECT_EQ(result.out, announcement("PSNODE01.TIC"));
    EXPECT_EQ(read_file(path("inb/PCNODE01.TIC")),
              crlf({"Created by x", "Area PC-NODELIST", "y", "File NODELIST.Z51"}));
    EXPECT_FALSE(fs::exists(path("inb/PSNODE01.TIC")));
    EXPECT_FALSE(fs::exists(path("TICINFO.DAT"))) << "the start directory was listed";
  }
  // The log's relative name is taken from the directory the program started in.
  EXPECT_FALSE(fs::exists(path("inb/run.log")));
  EXPECT_EQ(logged().size(), 5 * forms.size());  // five lines for each run
}

TEST_F(Arguments, VersionNamesTheCopyrightAndLicenceOfLICENSE) {
  std::istringstream licence(read_file(LICENSE_FILE));
  std::string name, line, copyright;
  std::getline(licence, name);
  while (std::getline(licence, line) && copyright.empty()) {
    if (line.rfind("Copyright (c) ", 0) == 0) copyright = line;
  }
  RunResult result = run_with({"--version"});
  EXPECT_EQ(result.exit_status, 0);
  std::istringstream out(result.out);
  std::vector<std::string> lines;
  for (std::string each; std::getline(out, each);) lines.push_back(each);
  ASSERT_GE(lines.size(), 3u) << result.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(veldrano \d+\.\d+\.\d+)"))) << lines[0];
  EXPECT_EQ(lines[1], copyright);
  EXPECT_EQ(lines[2].rfind(name + ": ", 0), 0u) << lines[2];
}

// --help, --version and the helpers' answers into a full disk: an error, not a success.
TEST_F(Arguments, AnswerThatCannotBeWrittenIsAnError) {
  const auto before = put_node_inbound();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"--version"},
                                               {"--check"},
                                               {"--explain", "PSNODE01.TIC"}}) {
    RunOptions options;
    options.args = args;
    options.out_file = "/dev/full";
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, 2) << args[0];
    EXPECT_EQ(result.err, "veldrano: cannot write standard output: No space left on device\n")
        << args[0];
    EXPECT_EQ(folder(dir_.path()), before) << args[0];
  }
}

// A closed standard stream is not taken by the log: the log holds log lines alone, and what
// would go to the closed stream is lost, as into /dev/null.
TEST_F(Arguments, ClosedStandardStreamsNeverReachTheLog) {
  put("veldrano.dat", kMapping);
  struct Case {
    int closed;
    std::vector<std::string> args;
    int exit_status;
    std::string out;
  };
  const Case cases[] = {
      {0, {"--log", "run.log"}, 0, announcement("PSNODE01.TIC")},
      {1, {"--log", "run.log"}, 0, ""},
      {2, {"--log", "run.log", "-C", "no-dir"}, 2, ""},  // the refusal's text is lost
  };
  for (const Case& c : cases) {
    put("PSNODE01.TIC", kNodeTicket);
    fs::remove(path("PCNODE01.TIC"));
    fs::remove(path("run.log"));
    RunOptions options;
    options.args = c.args;
    options.closed = {c.closed};
    RunResult result = run(options);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.closed;
    EXPECT_EQ(result.out, c.out) << c.closed;
    const auto lines = logged();
    ASSERT_FALSE(lines.empty()) << c.closed;
    EXPECT_EQ(lines.back().rfind(c.exit_status == 0 ? "end: " : "refused: ", 0), 0u)
        << c.closed << ": " << lines.back();
  }
}

TEST_F(Arguments, LogOfACleanRunLeavesTheOutputAsItWas) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", kNodeTicket);
  put("PSMISC02.TIC", crlf({"x", "Area PC-DISTR", "y"}));
  put("psnodelist.tic", kNodeTicket);
  const RunResult plain = run();
  put("PSNODE01.TIC", kNodeTicket);
  RunResult logged_run = run_with({"--log", "run.log"});
  EXPECT_EQ(logged_run.out, plain.out);
  EXPECT_EQ(logged_run.exit_status, 0);
  EXPECT_EQ(logged_run.err, "");
  const auto lines = logged();
  ASSERT_EQ(lines.size(), 7u) << read_file(path("run.log"));
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(start: veldrano \d+\.\d+\.\d+ in )" +
                                            fs::canonical(dir_.path()).string() + R"(, pid \d+)")))
      << lines[0];
  EXPECT_EQ(lines[1], "listing: 2 names in TICINFO.DAT");
  EXPECT_EQ(lines[2], "mapping: 1 record loaded");
  EXPECT_EQ(lines[3],
            "unchanged: PSMISC02.TIC put back as it is (line 2 stays \"Area PC-DISTR\", nothing "
            "to change)");
  EXPECT_EQ(lines[4],
            "ticket: PSNODE01.TIC -> PCNODE01.TIC kept; File NODELIST.Z51; line 2 rewritten by "
            "record 1 \"NODELIST\"; 1 RELEASE line dropped");
  EXPECT_EQ(lines[5].rfind("unseen: psnodelist.tic: not a DOS name", 0), 0u) << lines[5];
  EXPECT_TRUE(std::regex_match(
      lines[6], std::regex(R"(end: exit status 0, 1 handed on, 0 put back changed, 1 unchanged, )"
                           R"(0 failures routed, \d+\.\d{3} s; 0 tickets left for the next run)")))
      << lines[6];
}

TEST_F(Arguments, LogTellsWhatAMissingMappingMeans) {
  put("PSNODE01.TIC", kNodeTicket);
  RunResult result = run_with({"--log", "run.log"});
  EXPECT_EQ(result.exit_status, 0);
  const auto lines = logged();
  ASSERT_GE(lines.size(), 5u) << read_file(path("run.log"));
  EXPECT_EQ(lines[2],
            "failure 53 \"File not found\" on VELDRANO.DAT (No such file or directory): routed, "
            "the run goes on at its recovery point");
  EXPECT_EQ(lines[3],
            "mapping: 0 records loaded, then failure 53 \"File not found\" on VELDRANO.DAT (No "
            "such file or directory): areas are not rewritten in this run, and the next failure "
            "stops it");
  EXPECT_EQ(lines[4].rfind("ticket: PSNODE01.TIC put back", 0), 0u) << lines[4];
}

// What the run changes in silence is in the log: a mapping record whose quote is left open, told
// once however often the listing is walked, and each ticket's bytes the reading passes over.
TEST_F(Arguments, LogTellsWhatTheRunChangesInSilence) {
  put("veldrano.dat", "NODELIST,\"Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n");
  put("PSEOF.TIC", crlf({"a", "Area PC-DISTR", "b"}) + "\x1A" + "Crc 1\r\n");
  put("PSLF.TIC", "a\nArea PC-DISTR\nRelease x\n");
  put("PSNUL.TIC", std::string("a\0\r\nArea PC-DISTR\r\n", 19));
  put("PSRO.TIC", crlf({"a", "Area PC-X"}));
  ::chmod(path("PSRO.TIC").c_str(), 0444);  // a routed failure: the listing is walked twice
  run_with({"--log", "run.log"});
  const std::string text = read_file(path("run.log"));
  const std::string warning =
      " mapping warning: record 1 (line 1): the replacement runs on past the end of line 1";
  EXPECT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning), text.rfind(warning)) << "told once";
  for (const char* told :
       {"ticket: PSEOF.TIC put back (line 2 stays \"Area PC-DISTR\"); no area line rewritten; "
        "0 RELEASE lines dropped; cut at a 0x1A at offset 21, 7 bytes after it not read\n",
        "ticket: PSLF.TIC -> PCPSLF.TIC kept; no area line rewritten; 0 RELEASE lines dropped; 3 "
        "LF-only line ends read as part of a line (no CR)\n",
        "; 1 NUL byte dropped\n"}) {
    EXPECT_NE(text.find(told), std::string::npos) << told << "\n" << text;
  }
}

// Failures that come from a table or a field rather than a file call still name their file: a
// hub ticket of 450 Seenby lines, a mapping record that never ends.
TEST_F(Arguments, LogNamesTheFileOfEveryFailure) {
  std::vector<std::string> hub = {"File HUB.ZIP", "Area PC-DISTR"};
  for (int i = 0; i < 450; ++i) hub.push_back("Seenby 2:5020/" + std::to_string(i));
  put("PSHUB001.TIC", crlf(hub));
  put("veldrano.dat", "NODELIST");
  RunResult result = run_with({"--log", "run.log"});
  EXPECT_EQ(result.exit_status, 255);
  const std::string log = read_file(path("run.log"));
  EXPECT_NE(log.find("failure 62 \"Input past end of file\" on VELDRANO.DAT: routed"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("failure 9 \"Subscript out of range\" on PSHUB001.TIC: stops the run"),
            std::string::npos)
      << log;
}

TEST_F(Arguments, LogNamesTheReadOnlyTicketThatStopsTheRun) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", kNodeTicket);
  chmod(path("PSNODE01.TIC").c_str(), 0444);
  const RunResult plain = run();
  fs::remove(path("PCNODE01.TIC"));
  RunResult result = run_with({"--log", "run.log"});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.out, plain.out) << "the stop report changed";
  const auto lines = logged();
  const std::string failure =
      "failure 75 \"Path/File access error\" on PSNODE01.TIC (Permission denied): ";
  ASSERT_EQ(lines.size(), 6u) << read_file(path("run.log"));
  EXPECT_EQ(lines[3], failure + "routed, the run goes on at its recovery point");
  EXPECT_TRUE(std::regex_match(
      lines[4], std::regex(std::regex_replace(failure, std::regex(R"([()/])"), R"(\$&)") +
                           R"(stops the run \(stop report at [0-9A-F]{4}:[0-9A-F]{4}\))")))
      << lines[4];
  EXPECT_EQ(lines[5].rfind("end: exit status 255 after a stop report, 0 handed on", 0), 0u)
      << lines[5];
}

TEST_F(Arguments, LogTellsABreak) {
  {
    // A field of 128 MiB of NUL bytes, which the reader drops, keeps the mapping loading.
    std::ofstream mapping(path("veldrano.dat"), std::ios::binary);
    mapping << "A,";
    mapping.seekp(128 << 20, std::ios::cur);
    mapping << "Area PC-A\r\n";
  }
  put("PSNODE01.TIC", kNodeTicket);
  RunOptions options;
  options.args = {"--log", "run.log"};
  Process process(dir_.path().string(), options);
  auto listed = [&] {
    return fs::exists(path("run.log")) &&
           read_file(path("run.log")).find("listing") != std::string::npos;
  };
  // The log's mapping warnings read the whole file first: under a sanitizer that takes seconds.
  for (int tries = 0; tries < 60000 && !listed(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  process.signal(SIGTERM);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  const auto lines = logged();
  // The NULs are also the mapping warning --check gives, told before the listing.
  ASSERT_EQ(lines.size(), 5u) << read_file(path("run.log"));
  EXPECT_EQ(lines[1].rfind("mapping warning: 134217728 control bytes", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3], "break: the run ends with *Break*");
  EXPECT_EQ(lines[4].rfind("end: exit status 0 after a break, 0 handed on", 0), 0u);
}

TEST_F(Arguments, LogThatCannotBeWrittenIsToldOnceAndChangesNothing) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", kNodeTicket);
  RunResult result = run_with({"--log", path("no-dir/run.log")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, announcement("PSNODE01.TIC"));
  EXPECT_EQ(result.err, "veldrano: cannot open the log " + path("no-dir/run.log") +
                            ": No such file or directory\n");
  EXPECT_TRUE(fs::exists(path("PCNODE01.TIC")));
}

// Runs in several inbounds logging to one file at once: every line whole.
TEST_F(Arguments, ConcurrentRunsNeverTearALogLine) {
  constexpr int kRuns = 4;
  std::vector<std::unique_ptr<Process>> processes;
  for (int run = 0; run < kRuns; ++run) {
    const std::string inbound = path("in" + std::to_string(run));
    fs::create_directory(inbound);
    write_file(inbound + "/veldrano.dat", kMapping);
    for (int ticket = 0; ticket < 100; ++ticket) {
      write_file(inbound + "/PS" + std::to_string(1000 + ticket) + ".TIC", kNodeTicket);
    }
    RunOptions options;
    options.args = {"--log", path("run.log")};
    processes.push_back(std::make_unique<Process>(inbound, options));
  }
  for (auto& process : processes) EXPECT_EQ(process->wait().exit_status, 0);
  const auto lines = logged();
  EXPECT_EQ(lines.size(), kRuns * 104u);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("end: ", 0) == 0; }),
            kRuns);
}

TEST_F(Arguments, RunWaitingForTheLockSaysSoOnce) {
  put("veldrano.dat", kMapping);
  put("PSNODE01.TIC", kNodeTicket);
  {
    // Nobody holds the lock: not a word.
    RunResult alone = run();
    EXPECT_EQ(alone.err, "");
  }
  put("PSNODE01.TIC", kNodeTicket);
  const int held =
      ::open((dir_.path() / ".veldrano.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Process process(dir_.path().string(), RunOptions{});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(held);
  RunResult result = process.wait();
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "veldrano: waiting for another run in " +
                            fs::canonical(dir_.path()).string() + " to end\n");
  EXPECT_EQ(result.out, announcement("PSNODE01.TIC"));
}

// The log tells what a sysop asks first: a wait for the lock (the start line has the time of the
// call), a pause and its resume, and at the end the tickets left for the next run.
TEST_F(Arguments, LogTellsTheWaitThePauseAndWhatIsLeft) {
  put("veldrano.dat", kMapping);
  for (int ticket = 0; ticket < 2000; ++ticket)
    put("PS" + std::to_string(10000 + ticket) + ".TIC", kNodeTicket);
  const int held =
      ::open((dir_.path() / ".veldrano.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  RunOptions options;
  options.args = {"--log", path("run.log")};
  Process process(dir_.path().string(), options);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ::close(held);
  ASSERT_TRUE(process.wait_for_output(announcement("PS10000.TIC")));
  process.signal(SIGUSR2);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  process.signal(SIGCONT);
  EXPECT_EQ(process.wait().exit_status, 0);
  const std::string text = read_file(path("run.log"));
  const auto lines = log_lines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0].rfind("start: ", 0), 0u);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(lock: waited 1\.\d{3} s for another run in the directory to end)")))
      << text;
  EXPECT_LT(text.substr(0, 25), text.substr(text.find('\n') + 1, 25)) << "the call's time";
  EXPECT_NE(text.find(" pause: the run stands still until it is resumed\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex(R"( resume: after 0\.\d{3} s\n)"))) << text;

  // A read-only ticket: no copy is made, the ticket stays; the second walk stops at PSA.TIC.
  for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  put("veldrano.dat", kMapping);
  for (const char* name : {"PSA.TIC", "PSB.TIC", "PSC.TIC"}) put(name, kNodeTicket);
  ::chmod(path("PSB.TIC").c_str(), 0444);
  EXPECT_EQ(run_with({"--log", "run.log"}).exit_status, 255);
  const auto stopped = logged();
  EXPECT_TRUE(stopped.back().ends_with("; 2 tickets left for the next run: PSB.TIC, PSC.TIC"))
      << stopped.back();
  EXPECT_FALSE(fs::exists(path("PCPSB.TIC")));
}

// The log tells what went downstream: each ticket's File value and its name on disk, the tickets
// put back as they were counted apart from the copies handed on (in every run they are met
// again), and a ticket set aside after the lines of the tickets converted before it.
TEST_F(Arguments, LogTellsWhatWentDownstreamInOrder) {
  put("veldrano.dat", kMapping);
  put("PSA.TIC", kNodeTicket);
  put("PSB.TIC", crlf({"File B.ZIP", "Area PC-DISTR", "Release 2"}));
  put("PSC.TIC", crlf({"File C.ZIP", "Area PC-DISTR"}));
  put("PSRENA0a.TIC", crlf({"File R.ZIP", "Area PC-DISTR", "x", "y", "Desc NODELIST"}));
  ASSERT_EQ(run_with({"--log", "run.log"}).exit_status, 0);
  auto lines = logged();
  auto has = [&](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(
      has("ticket: PSB.TIC put back (line 2 stays \"Area PC-DISTR\"); File B.ZIP; no "
          "area line rewritten; 1 RELEASE line dropped"));
  EXPECT_TRUE(
      has("unchanged: PSC.TIC put back as it is (line 2 stays \"Area PC-DISTR\", "
          "nothing to change); File C.ZIP"));
  EXPECT_TRUE(
      has("ticket: PSRENA0a.TIC (DOS name PSRENA0A.TIC) -> PCRENA0A.TIC kept; File "
          "R.ZIP; line 2 rewritten by record 1 \"NODELIST\"; 0 RELEASE lines dropped"));
  EXPECT_TRUE(
      lines.back().starts_with("end: exit status 0, 2 handed on, 1 put back changed, 1 "
                               "unchanged, 0 failures routed"))
      << lines.back();
  fs::remove(path("run.log"));
  ASSERT_EQ(run_with({"--log", "run.log"}).exit_status, 0);
  lines = logged();
  EXPECT_TRUE(
      lines.back().starts_with("end: exit status 0, 0 handed on, 0 put back changed, 2 "
                               "unchanged,"))
      << lines.back();

  fs::remove(path("run.log"));
  for (int i = 0; i < 30; ++i) put("PSK" + std::to_string(100 + i) + ".TIC", kNodeTicket);
  put("PSM.TIC", kNodeTicket);
  ::chmod(path("PSM.TIC").c_str(), 0444);
  run_with({"--log", "run.log", "--set-aside", "bad"});
  lines = logged();
  const auto set_aside = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("set aside: PSM.TIC -> bad/PSM.TIC");
  });
  ASSERT_NE(set_aside, lines.end()) << read_file(path("run.log"));
  const auto last_before = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
    return line.starts_with("ticket: PSK129.TIC");
  });
  ASSERT_NE(last_before, lines.rend());
  EXPECT_LT(last_before.base() - lines.begin(), set_aside - lines.begin() + 1)
      << read_file(path("run.log"));
}

// A hook's run with --quiet writes no line to standard output, also when it stops with a stop
// report; the log and the exit status are as without it.
TEST_F(Arguments, QuietWritesNoLine) {
  put("veldrano.dat", kMapping);
  put("PSA.TIC", kNodeTicket);
  for (const char* quiet : {"-q", "--quiet"}) {
    put("PSB.TIC", kNodeTicket);
    RunResult result = run_with({quiet, "--log", "run.log"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, "") << quiet;
    EXPECT_TRUE(logged().back().starts_with("end: exit status 0, ")) << quiet;
    fs::remove(path("run.log"));
  }
  put("PSC.TIC", std::string(40000, 'x') + "\r\n");  // a line too long: a stop in the second walk
  put("PCC.TIC", "taken");
  RunResult stopped = run_with({"--quiet", "--log", "run.log"});
  EXPECT_EQ(stopped.exit_status, 255);
  EXPECT_EQ(stopped.out, "");
  EXPECT_TRUE(logged().back().starts_with("end: exit status 255 after a stop report"))
      << stopped.err;
  EXPECT_EQ(run_with({"--quiet", "--check"}).exit_status, 2) << "--quiet goes with a run only";
}

}  // namespace
}  // namespace veldrano::testing
