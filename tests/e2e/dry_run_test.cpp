// --explain 'PS*.TIC' is a dry run of the inbound: on inbounds with failing tickets it tells,
// ticket for ticket, what a real run of the same inbound then does.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <random>
#include <set>
#include <sstream>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

constexpr char kMapping[] = "NODELIST,Area PC-NODELIST\r\nNEWS,Area PC-NEWS\r\n";

// What a dry run or a run says of an inbound.
struct Outcome {
  std::set<std::string> converted;
  std::set<std::string> left;  // the tickets still there as they were
  int stop = 0;                // the failure that stops the run, or 0
  bool refused = false;        // the run is refused before it touches anything

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  out << "converted:";
  for (const std::string& name : outcome.converted) out << " " << name;
  out << "; left:";
  for (const std::string& name : outcome.left) out << " " << name;
  return out << "; stop " << outcome.stop << (outcome.refused ? "; refused" : "");
}

// A name as the run knows it: its DOS name, upper-case.
std::string upper_case(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The names of a line "... N tickets: A, B, C." after its prefix.
std::set<std::string> names_after(const std::string& text, const std::string& prefix) {
  std::set<std::string> names;
  std::size_t at = text.find("\n" + prefix);
  if (at == std::string::npos) return {{"(no line " + prefix + ")"}};
  std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
  std::size_t colon = line.find(": ", prefix.size());
  if (colon == std::string::npos) return names;
  std::istringstream list(line.substr(colon + 2, line.size() - colon - 3));
  for (std::string name; std::getline(list, name, ',');)
    names.insert(upper_case(name.substr(name[0] == ' ')));
  return names;
}

Outcome dry_run_outcome(const std::string& report) {
  Outcome outcome;
  outcome.converted = names_after(report, "The run converts ");
  outcome.left = names_after(report, "Left for the next run: ");
  outcome.refused = report.find("The run is refused") != std::string::npos;
  if (std::size_t at = report.find("\nIt stops "); at != std::string::npos) {
    std::size_t number = report.find(" (", report.find(" with ", at)) + 2;
    outcome.stop = std::stoi(report.substr(number));
  }
  return outcome;
}

// A run's outcome from its log and the folder it leaves.
Outcome run_outcome(const RunResult& result, const std::map<std::string, std::string>& before,
                    const std::map<std::string, std::string>& after) {
  Outcome outcome;
  std::istringstream log(result.err);
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("veldrano: ")) continue;  // standard error's own lines, not the log's
    for (std::string_view kind : {" ticket: ", " unchanged: "}) {
      if (std::size_t at = line.find(kind); at != std::string::npos) {
        const std::size_t name = at + kind.size();
        outcome.converted.insert(upper_case(line.substr(name, line.find(' ', name) - name)));
      }
    }
    if (std::size_t at = line.find(" failure ");
        at != std::string::npos && line.find("stops the run") != std::string::npos) {
      outcome.stop = std::stoi(line.substr(at + 9));
    }
    if (line.find(" refused: ") != std::string::npos) outcome.refused = true;
  }
  for (const auto& [name, bytes] : before) {
    auto now = after.find(name);
    if ((name.starts_with("PS") || name.starts_with("ps")) && now != after.end() &&
        now->second == bytes && !outcome.converted.count(upper_case(name))) {
      outcome.left.insert(upper_case(name));
    }
  }
  return outcome;
}

// Whether the run's log tells of a failure on anything but the mapping file.
bool fails_on_a_ticket(const RunResult& result) {
  std::istringstream log(result.err);
  for (std::string line; std::getline(log, line);) {
    const std::size_t at = line.find(" failure ");
    if (at != std::string::npos && std::isdigit(static_cast<unsigned char>(line[at + 9])) &&
        line.find("VELDRANO.DAT") == std::string::npos) {
      return true;
    }
  }
  return false;
}

// A ticket of a kind the run converts, puts back, or fails on, with what it needs beside it.
struct Ticket {
  Ticket(std::string bytes = {}, bool read_only = false, std::string pc_file = {},
         bool pc_directory = false)
      : bytes(std::move(bytes)),
        read_only(read_only),
        pc_file(std::move(pc_file)),
        pc_directory(pc_directory) {}
  std::string bytes;
  bool read_only;
  std::string pc_file;        // put under the PC name first, when not empty
  bool pc_directory = false;  // a directory stands under the PC name
};

std::string pc_name(const std::string& name) {
  const std::string dos = upper_case(name);
  return "PC" + (dos.size() > 10 ? dos.substr(dos.size() - 10) : dos);
}

Ticket random_ticket(std::mt19937& random) {
  const std::string area = "Area PC-DISTR";
  const std::string rewritten = crlf({"Created x", area, "a", "b", "File NODELIST.Z51"});
  switch (random() % 9) {
    case 0:
      return {rewritten + crlf({"Release 1"})};
    case 1:  // put back, its RELEASE line dropped
      return {crlf({"a", area, "b", "Release 2"})};
    case 2:  // put back as it already is
      return {crlf({"a", area, "b"})};
    case 3:  // put back, then on a second walk line 2 is no longer the generic line
      return {crlf({"RELEASE 3", area, "b"})};
    case 4:  // the input cannot be deleted (75)
      return {rewritten, true};
    case 5: {  // more than 400 lines (9)
      std::string bytes;
      for (int line = 0; line < 401; ++line) bytes += "Desc\r\n";
      return {bytes};
    }
    case 6:  // the PC name holds other bytes (58)
      return {rewritten, false, "other bytes\r\n"};
    case 7:  // the PC name holds the copy's own bytes: replaced
      return {rewritten, false, rewritten};
    default:  // an area line rewritten by the second record
      return {crlf({"a", area, "b", "c", "Desc NEWS of the day"})};
  }
}

class DryRun : public ::testing::Test {
 protected:
  void put_inbound(const std::filesystem::path& dir, const std::map<std::string, Ticket>& tickets,
                   bool mapping) {
    if (mapping) write_file(dir / "veldrano.dat", kMapping);
    for (const auto& [name, ticket] : tickets) {
      write_file(dir / name, ticket.bytes);
      if (!ticket.pc_file.empty()) write_file(dir / pc_name(name), ticket.pc_file);
      if (ticket.pc_directory) std::filesystem::create_directory(dir / pc_name(name));
      if (ticket.read_only) ::chmod((dir / name).c_str(), 0444);
    }
  }
};

TEST_F(DryRun, TellsWhatTheRunDoesTicketForTicket) {
  std::mt19937 random(2412);
  for (int round = 0; round < 60; ++round) {
    std::map<std::string, Ticket> inbound;
    const int count = 2 + static_cast<int>(random() % 7);
    for (int i = 0; i < count; ++i) {
      const std::string name = "PS" + std::to_string(100 + random() % 900) + ".TIC";
      inbound[name] = random_ticket(random);
    }
    const bool mapping = random() % 8 != 0;  // without it the loading takes the routing
    TempDir dry, real;
    put_inbound(dry.path(), inbound, mapping);
    put_inbound(real.path(), inbound, mapping);

    RunOptions explain;
    explain.args = {"--explain", "PS*.TIC"};
    RunResult told = run_veldrano(dry.path().string(), explain);
    RunOptions logged;
    logged.args = {"--log", "-"};
    const auto before = folder(real.path());
    RunResult done = run_veldrano(real.path().string(), logged);

    const Outcome foreseen = dry_run_outcome(told.out);
    const Outcome seen = run_outcome(done, before, folder(real.path()));
    ASSERT_EQ(foreseen, seen) << "round " << round << "\n--- explain:\n"
                              << told.out << "\n--- run log:\n"
                              << done.err;
    // Exit 2 when the run fails on a ticket, whether it stops there or goes on.
    EXPECT_EQ(told.exit_status, fails_on_a_ticket(done) ? 2 : 0) << told.out << done.err;
    EXPECT_EQ(done.exit_status, seen.stop != 0 ? 255 : 0) << done.err;
  }
}

// A read-only ticket in the middle: the run converts the tickets before it, routes its failure,
// walks again and stops at the first ticket it deleted; the dry run says so as it goes.
TEST_F(DryRun, ReplaysTheRoutingOfAFailureInTheMiddle) {
  std::map<std::string, Ticket> inbound;
  const std::string rewritten = crlf({"Created x", "Area PC-DISTR", "a", "b", "File NODELIST.Z51"});
  for (const char* name : {"PSA.TIC", "PSB.TIC", "PSD.TIC", "PSE.TIC"}) inbound[name] = {rewritten};
  inbound["PSC.TIC"] = {rewritten, true};
  TempDir dry;
  put_inbound(dry.path(), inbound, true);
  RunOptions explain;
  explain.args = {"--explain", "PS*.TIC"};
  RunResult told = run_veldrano(dry.path().string(), explain);
  EXPECT_EQ(told.exit_status, 2);
  const std::vector<std::string> in_order = {
      "Ticket PSA.TIC: 5 lines",
      "Ticket PSC.TIC: 5 lines",
      "The run would fail on this ticket at its close (no copy is published) with \"Path/File "
      "access error\" "
      "(75)",
      "The run goes on at its recovery point: it walks its listing again from the first ticket.\n",
      "\nTicket PSA.TIC:\nThe run would fail on this ticket at its open with \"File not found\" "
      "(53)",
      "The run stops here.\n",
      "\nThe run converts 2 tickets: PSA.TIC, PSB.TIC.\n"
      "It stops on PSA.TIC with \"File not found\" (53).\n"
      "Left for the next run: 3 tickets: PSC.TIC, PSD.TIC, PSE.TIC.\n"};
  std::size_t at = 0;
  for (const std::string& piece : in_order) {
    std::size_t found = told.out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece << "\n" << told.out;
    at = found + piece.size();
  }
}

// What an inbound holds around its tickets, and the file system it is on.
enum class Medium { kPlain, kReadOnly, kFull };

// A tmpfs of this many pages mounted on dir, or false where this user may not mount.
bool mount_tmpfs(const std::filesystem::path& dir, std::size_t pages) {
  const std::string size = "size=" + std::to_string(pages * 4096);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
}

// The pages the files of an inbound take on a tmpfs.
std::size_t pages_of(const std::filesystem::path& dir) {
  std::size_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) pages += (entry.file_size() + 4095) / 4096;
  }
  return pages;
}

// Many inbounds of every kind, read-only tickets, lower-case names, a directory or another file
// under a PC name, a listing that cannot be written, a file system mounted read-only or full:
// the dry run of each foresees what a run of a copy of it then does.
// VELDRANO_DRY_RUN_ROUNDS sets how many inbounds (300 by default), each of its own seed.
TEST_F(DryRun, AgreesWithTheRunOnEveryKindOfInbound) {
  const char* asked = std::getenv("VELDRANO_DRY_RUN_ROUNDS");
  const int rounds = asked ? std::atoi(asked) : 300;
  // The read-only and full file systems need a tmpfs of the test's own: where none can be
  // mounted (no root, no right to mount), every inbound is on the plain directory.
  const bool mounts = [] {
    TempDir probe;
    if (!mount_tmpfs(probe.path(), 1)) return false;
    ::umount2(probe.path().c_str(), MNT_DETACH);
    return true;
  }();
  for (int round = 0; round < rounds; ++round) {
    std::mt19937 random(static_cast<unsigned>(round));
    std::map<std::string, Ticket> inbound;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) {
      std::string name = "PS" + std::to_string(100 + random() % 900) + ".TIC";
      if (random() % 5 == 0) name = "ps" + name.substr(2, 3) + ".tic";
      Ticket ticket = random_ticket(random);
      if (random() % 10 == 0) ticket = {ticket.bytes, false, {}, true};
      inbound[name] = ticket;
    }
    const bool mapping = random() % 8 != 0;
    const int around = static_cast<int>(random() % 6);  // 0: a read-only listing, 1: a directory
    const Medium medium = !mounts             ? Medium::kPlain
                          : random() % 4 == 0 ? Medium::kReadOnly
                          : random() % 3 == 0 ? Medium::kFull
                                              : Medium::kPlain;
    TempDir scratch;
    const std::filesystem::path dry = scratch.path() / "dry", real = scratch.path() / "real";
    std::filesystem::create_directory(dry);
    std::filesystem::create_directory(real);
    // The pages the inbound takes, counted in a plain directory first.
    put_inbound(scratch.path(), inbound, mapping);
    const std::size_t spare = static_cast<std::size_t>(random() % 4);
    const std::size_t pages = pages_of(scratch.path()) + spare;
    for (const std::filesystem::path& dir : {dry, real}) {
      if (medium != Medium::kPlain) {
        ASSERT_TRUE(mount_tmpfs(dir, medium == Medium::kFull ? pages : 64)) << dir;
      }
      put_inbound(dir, inbound, mapping);
      if (around == 0) {
        write_file(dir / "TICINFO.DAT", "old\r\n");
        ::chmod((dir / "TICINFO.DAT").c_str(), 0444);
      }
      if (around == 1) std::filesystem::create_directory(dir / "TICINFO.DAT");
      write_file(dir / ".veldrano.lock", "");
      if (medium == Medium::kReadOnly) {
        ASSERT_EQ(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
      }
    }
    RunOptions explain;
    explain.args = {"--explain", "PS*.TIC"};
    RunResult told = run_veldrano(dry.string(), explain);
    RunOptions logged;
    logged.args = {"--log", "-"};
    const auto before = folder(real);
    RunResult done = run_veldrano(real.string(), logged);
    const auto after = folder(real);
    if (medium != Medium::kPlain) {
      for (const std::filesystem::path& dir : {dry, real}) ::umount2(dir.c_str(), MNT_DETACH);
    }
    const Outcome foreseen = dry_run_outcome(told.out);
    const Outcome seen = run_outcome(done, before, after);
    ASSERT_EQ(foreseen, seen) << "round " << round << " medium " << static_cast<int>(medium)
                              << " around " << around << " spare " << spare << "\n--- explain:\n"
                              << told.out << "\n--- run log:\n"
                              << done.err;
    EXPECT_EQ(done.exit_status, seen.refused ? 2 : seen.stop != 0 ? 255 : 0) << done.err;
  }
}

}  // namespace
}  // namespace veldrano::testing
