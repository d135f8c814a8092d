// Hostile inbounds: names that are no DOS names, directories and symlinks named like tickets or
// like the program's own files, and ticket contents of any bytes and sizes. Nothing outside the
// directory is touched, nothing is followed for writing, and every ticket gives either its right
// converted copy or a numbered failure with its input intact.

#include <sys/stat.h>

#include <random>

#include "e2e/e2e_support.hpp"
#include "e2e/ticket_rule.hpp"

namespace veldrano::testing {
namespace {

namespace fs = std::filesystem;

// The lines a ticket is read as (lines end at CR or CR LF, NUL dropped, 0x1A ends the data),
// or the failure its reading gives.
struct Reading {
  std::vector<std::string> lines;
  int failure = 0;
};

Reading read_ticket(std::string_view data) {
  data = data.substr(0, data.find('\x1A'));
  Reading reading;
  std::size_t at = 0;
  while (at < data.size()) {
    if (reading.lines.size() == 400) return {{}, 9};
    std::string line;
    std::size_t nuls = 0;  // dropped, but a mebibyte of them makes the line over-long
    bool after_lf = false;
    while (at < data.size()) {
      char c = data[at++];
      if (c == '\r' && !after_lf) {
        if (at < data.size() && data[at] == '\n') ++at;
        break;
      }
      after_lf = c == '\n';  // directly after: a dropped NUL between them counts
      if (c == '\0') {
        if (++nuls > (1 << 20)) return {{}, 5};
        continue;
      }
      line += c;
      if (line.size() > 32766) return {{}, 5};
    }
    reading.lines.push_back(std::move(line));
  }
  return reading;
}

// The ticket's case with an empty mapping table, or the failure it must stop with.
struct Outcome {
  TicketCase ticket;
  int failure = 0;
};

Outcome converted_alone(const std::string& name, const std::string& bytes) {
  Reading reading = read_ticket(bytes);
  Outcome outcome{{name, bytes, "", false}, reading.failure};
  for (const std::string& line : reading.lines) {
    std::string head = line.substr(0, 7);
    for (char& c : head) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (head != "RELEASE") outcome.ticket.converted += line + "\r\n";
  }
  outcome.ticket.put_back = reading.lines.size() >= 2 && reading.lines[1] == "Area PC-DISTR";
  return outcome;
}

const char* message_of(int failure) {
  return failure == 5 ? "Illegal function call" : "Subscript out of range";
}

class Hostile : public Inbound {
 protected:
  Hostile() {
    fs::create_directory(outside_);
    write_file(outside_ / "victim", kVictim);
  }
  ~Hostile() override { fs::remove_all(outside_); }

  bool outside_unchanged() {
    return folder(outside_) == std::map<std::string, std::string>{{"victim", kVictim}};
  }
  void link_outside(const std::string& name) {
    fs::create_symlink(outside_ / "victim", dir_.path() / name);
  }
  bool still_linked(const std::string& name) {
    return fs::is_symlink(dir_.path() / name) &&
           fs::read_symlink(dir_.path() / name) == outside_ / "victim";
  }

  // One ticket alone in the inbound with an empty mapping: its right result or its failure.
  void expect_outcome(const std::string& name, const std::string& bytes) {
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    put("veldrano.dat", "");
    put(name, bytes);
    Outcome outcome = converted_alone(name, bytes);
    Expected expected{{outcome.ticket}, {{"veldrano.dat", ""}}};
    RunResult result = run();
    EXPECT_TRUE(well_formed_output(result.out, result.exit_status)) << result.out;
    EXPECT_EQ(rule_breaches(dir_.path(), expected, Ending::kOwn), "");
    if (outcome.failure) {
      // Routed once, then the same failure again from the walk of the listing.
      EXPECT_EQ(result.exit_status, 255);
      EXPECT_NE(result.out.find(std::string("\r\n") + message_of(outcome.failure) + " in line"),
                std::string::npos)
          << result.out;
      EXPECT_EQ(read_file(path(name)), bytes);
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.out.substr(0, 500);
      EXPECT_EQ(unfinished(dir_.path(), expected), "");
    }
  }

  // Outside the directory; also a mapping file that would rewrite the tickets below.
  static constexpr const char* kVictim = "TOUCHED,Area PC-VICTIM\r\n";
  fs::path outside_ = dir_.path().parent_path() / (dir_.path().filename().string() + "-outside");
};

TEST_F(Hostile, NamesThatAreNoDosNamesAreNeitherListedNorTouched) {
  put("veldrano.dat", "");
  const std::string body = crlf({"Area OTHER", "File X.ZIP"});
  const std::vector<std::string> invisible = {
      "PS*.TIC", "PS?.TIC", "PS\\..\\X.TIC", "ps:x.tic", "PS.X.TIC", ".PSHIDE.TIC", "PS\x01.TIC"};
  Expected expected;
  expected.fixed["veldrano.dat"] = "";
  for (const auto& name : invisible) {
    put(name, body);
    expected.fixed[name] = body;
  }
  // Blanks and bytes from 0x80 up are ordinary name characters; lower case folds to upper.
  const std::vector<std::string> visible = {"PS A.TIC", "PS\x80\xFF.TIC", "PS\xE9\xA0 Z.TIC"};
  for (const auto& name : visible) {
    put(name, body);
    expected.tickets.push_back({name, body, body, false});
  }
  put("pslow.tic", body);
  expected.scratch.insert("pslow.tic");
  expected.tickets.push_back({"PSLOW.TIC", body, body, false});
  fs::create_directory(dir_.path() / "PSDIR.TIC");
  write_file(dir_.path() / "PSDIR.TIC" / "PSIN.TIC", body);
  link_outside("PSLINK.TIC");
  expected.scratch.insert({"PSDIR.TIC", "PSLINK.TIC"});

  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_TRUE(well_formed_output(result.out, result.exit_status)) << result.out;
  EXPECT_EQ(rule_breaches(dir_.path(), expected, Ending::kOwn), "");
  EXPECT_EQ(unfinished(dir_.path(), expected), "");
  EXPECT_FALSE(fs::exists(path("pslow.tic")));
  EXPECT_EQ(read_file(dir_.path() / "PSDIR.TIC" / "PSIN.TIC"), body);
  EXPECT_EQ(fs::directory_entry(dir_.path() / "PSDIR.TIC").is_directory(), true);
  EXPECT_TRUE(still_linked("PSLINK.TIC"));
  EXPECT_TRUE(outside_unchanged());
  // The listing names the visible tickets only.
  std::string listing = read_file(path("TICINFO.DAT"));
  std::set<std::string> listed;
  for (std::size_t at = 0, end; (end = listing.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    listed.insert(listing.substr(at, end - at));
  }
  EXPECT_EQ(listed,
            (std::set<std::string>{"PS A.TIC", "PS\x80\xFF.TIC", "PS\xE9\xA0 Z.TIC", "PSLOW.TIC"}));
}

TEST_F(Hostile, SymlinkNamedLikeTheListingIsNotWrittenThrough) {
  put("veldrano.dat", "");
  put("PSA.TIC", crlf({"Area OTHER", "File X.ZIP"}));
  link_outside("TICINFO.DAT");
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 255) << result.out;
  EXPECT_TRUE(well_formed_output(result.out, result.exit_status)) << result.out;
  EXPECT_TRUE(outside_unchanged());
  EXPECT_TRUE(still_linked("TICINFO.DAT"));
  EXPECT_EQ(read_file(path("PSA.TIC")), crlf({"Area OTHER", "File X.ZIP"}));
}

TEST_F(Hostile, SymlinkNamedLikeAnOutputTicketIsNotWrittenThrough) {
  put("veldrano.dat", "");
  const std::string body = crlf({"Area PC-DISTR", "Area PC-DISTR", "x"});
  put("PSOUT001.TIC", body);
  link_outside("PCOUT001.TIC");
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 255) << result.out;
  EXPECT_NE(result.out.find("\r\nPath/File access error in line"), std::string::npos) << result.out;
  EXPECT_TRUE(outside_unchanged());
  EXPECT_TRUE(still_linked("PCOUT001.TIC"));
  EXPECT_EQ(read_file(path("PSOUT001.TIC")), body);
}

TEST_F(Hostile, SymlinkNamedLikeTheMappingFileIsNotRead) {
  link_outside("veldrano.dat");
  const std::string body = crlf({"File X.ZIP", "Area PC-DISTR", "a", "b", "Desc TOUCHED"});
  put("PSA.TIC", body);
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  // Missing, so no rewrite: the ticket is put back as it was.
  EXPECT_EQ(read_file(path("PSA.TIC")), body);
  EXPECT_FALSE(fs::exists(path("PCPSA.TIC")));
  EXPECT_TRUE(outside_unchanged());
}

TEST_F(Hostile, ContentsOfAnyBytes) {
  using namespace std::string_literals;
  const std::string long_line(32766, 'a');
  std::vector<std::string> lines400(400, "Desc x");
  lines400[1] = "Area PC-DISTR";
  std::vector<std::string> lines401 = lines400;
  lines401.push_back("one too many");
  const std::pair<std::string, std::string> cases[] = {
      {"nuls", "File A\0.ZIP\r\nAr\0ea PC-DISTR\r\n\0\0\r\nx\0"s},
      {"end byte",
       "Area X\r\nFile\x1A"
       "B\r\nmore\r\n"},
      {"end byte first",
       "\x1A"
       "Area X\r\n"},
      {"empty", ""},
      {"line feeds only", "a\nb\nc\n"},
      {"lone CRs", "x\rArea PC-DISTR\r\r\rRELEASEd\r"},
      {"LF CR inside a line", "a\n\rb\r\nArea PC-DISTR\r\n"},
      {"longest line", crlf({"Area X", long_line, "y"})},
      {"longest line at the end", "Area X\r\n" + long_line},
      {"line one too long", crlf({"Area X", long_line + "b", "y"})},
      {"400 lines", crlf(lines400)},
      {"401 lines", crlf(lines401)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    expect_outcome("PSHOSTIL.TIC", bytes);
  }
}

TEST_F(Hostile, RandomContents) {
  std::mt19937 random(1995);
  const std::string pieces[] = {"\r",      "\n",        "\r\n", std::string(1, '\0'),
                                "\x1A",    " ",         "\t",   "Area PC-DISTR",
                                "RELEASE", "release 1", "\"",   ","};
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    int length = static_cast<int>(random() % 3000);
    while (static_cast<int>(bytes.size()) < length) {
      unsigned pick = random() % 4;
      if (pick == 0) {
        bytes += pieces[random() % std::size(pieces)];
      } else if (pick == 1) {
        bytes += static_cast<char>(random() % 256);
      } else {
        bytes += static_cast<char>('a' + random() % 26);
      }
      if (round % 4 == 0 && bytes.back() == '\x1A') bytes.pop_back();  // some without an end byte
    }
    SCOPED_TRACE("round " + std::to_string(round));
    expect_outcome("PSRANDOM.TIC", bytes);
  }
}

TEST_F(Hostile, HundredMebibyteTickets) {
  constexpr std::size_t kSize = 100u << 20;
  // NULs are dropped, but a line of a mebibyte of them is over-long.
  expect_outcome("PSHUGE01.TIC", std::string(kSize, '\0'));
  // One line far too long: the reading stops early with a failure.
  expect_outcome("PSHUGE02.TIC", std::string(kSize, 'a'));
  // Lines ended by line feeds only are one line too.
  std::string feeds;
  feeds.reserve(kSize);
  while (feeds.size() < kSize) feeds += "Desc x\n";
  expect_outcome("PSHUGE03.TIC", feeds);
}

// A sparse ticket of 4 GiB, all NUL bytes, as `truncate -s 4G` makes it: over-long at once, not
// read to its end (which took 37 s); the bound on the run turns a slow read into a failure.
TEST_F(Hostile, SparseTicketOfFourGibibytesEndsAtOnce) {
  put("veldrano.dat", "");
  put("PSHUGE01.TIC", "");
  fs::resize_file(path("PSHUGE01.TIC"), 4ull << 30);
  RunOptions options;
  options.timeout_seconds = 10;
  RunResult result = run(options);
  EXPECT_EQ(result.exit_status, 255) << result.out;
  EXPECT_NE(result.out.find("\r\nIllegal function call in line"), std::string::npos) << result.out;
  EXPECT_EQ(fs::file_size(path("PSHUGE01.TIC")), 4ull << 30);
}

// Too few descriptors to read the directory with: whatever the limit, a run that ends normally
// has converted every ticket; one that could not list them stops with "Too many files" (67), not
// with an empty listing and exit status 0.
TEST_F(Hostile, ADirectoryThatCannotBeReadIsAFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors the limit leaves none of";
#endif
  bool listing_refused = false;
  for (long limit = 4; limit <= 24; ++limit) {
    SCOPED_TRACE("RLIMIT_NOFILE " + std::to_string(limit));
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    put("veldrano.dat", "");
    for (int i = 0; i < 50; ++i)
      put("PS" + std::to_string(1000 + i) + ".TIC", "File A\r\nArea X\r\n");
    RunOptions options;
    options.open_file_limit = limit;
    options.args = {"--log", path("run.log")};
    RunResult result = run(options);
    if (result.exit_status == 127) continue;  // too few for the loader to start the program
    int left = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      left += entry.path().filename().string().starts_with("PS");
    if (result.exit_status == 0) {
      EXPECT_EQ(left, 0) << result.out;
    } else if (result.exit_status == 2) {
      EXPECT_EQ(left, 50) << "a refused start touches nothing: " << result.err;
    } else {
      EXPECT_EQ(result.exit_status, 255) << result.out << result.err;
    }
    if (fs::exists(path("run.log")) &&
        read_file(path("run.log")).find("failure 67 \"Too many files\" on PS*.TIC") !=
            std::string::npos) {
      listing_refused = true;
      EXPECT_EQ(left, 50);
      EXPECT_NE(result.out.find("\r\nToo many files in line"), std::string::npos) << result.out;
    }
  }
  EXPECT_TRUE(listing_refused) << "no limit refused the listing's read of the directory";
}

// A sparse ticket and a sparse mapping of 64 GiB, each a few bytes, a 0x1A, then a hole: every
// reading stops at the 0x1A, so a run with --log, --check and --explain keep to a small address
// space and end at once (the log's facts and the digest of --dupes came from a whole-file read).
TEST_F(Hostile, SparseFilesCutByAnEndMarkCostWhatTheirHeadCosts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#endif
  constexpr std::uintmax_t kSize = 64ull << 30;
  const std::string head = "File A.ZIP\r\nArea PC-DISTR\r\nDesc a\r\nDesc b\r\nDesc NODELIST\r\n";
  put("veldrano.dat", "NODELIST,Area PC-NODELIST\r\n\x1A");
  fs::resize_file(path("veldrano.dat"), kSize);
  put("PSHOLE01.TIC", head + "\x1A");
  fs::resize_file(path("PSHOLE01.TIC"), kSize);
  auto bounded = [&](std::vector<std::string> args) {
    RunOptions options;
    options.args = std::move(args);
    options.address_space_limit = 1l << 30;
    options.timeout_seconds = 20;
    return run(options);
  };
  RunResult checked = bounded({"--check"});
  EXPECT_EQ(checked.exit_status, 1) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("line 2 holds a 0x1A byte"), std::string::npos) << checked.out;
  RunResult told = bounded({"--explain", "PSHOLE01.TIC"});
  EXPECT_EQ(told.exit_status, 0) << told.out << told.err;
  EXPECT_NE(told.out.find("Warning: a 0x1A byte at offset " + std::to_string(head.size())),
            std::string::npos)
      << told.out;
  RunResult converted = bounded({"--log", path("run.log"), "--dupes", path("dupes.db")});
  EXPECT_EQ(converted.exit_status, 0) << converted.out << converted.err;
  EXPECT_EQ(read_file(path("PCHOLE01.TIC")),
            "File A.ZIP\r\nArea PC-NODELIST\r\nDesc a\r\nDesc b\r\nDesc NODELIST\r\n");
  const std::string log = read_file(path("run.log"));
  EXPECT_NE(log.find("cut at a 0x1A at offset " + std::to_string(head.size()) + ", " +
                     std::to_string(kSize - head.size() - 1) + " bytes after it not read"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace veldrano::testing
