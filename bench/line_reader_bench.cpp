// The line reader and the field reader over a large generated file: ticket-like lines ended by
// CR LF, and mapping-like records of a quoted and an unquoted field. Each iteration opens the
// file on a channel and reads it to its end, as the conversion does; bytes/s is the rate.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/channels.hpp"
#include "services/field_reader.hpp"
#include "support/test_site.hpp"

namespace veldrano {
namespace {

constexpr int kLines = 100'000;

// A fresh directory made the working directory, so the DOS view sees only the generated files.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "veldrano-bench-XXXXXX");
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

std::uintmax_t write_generated(const char* name, std::string (*line)(int)) {
  std::ofstream out(name, std::ios::binary);
  for (int i = 0; i < kLines; ++i) out << line(i) << "\r\n";
  out.close();
  if (!out) std::abort();
  return std::filesystem::file_size(name);
}

std::string ticket_line(int i) {
  return "Desc line " + std::to_string(i) + " of a file description, of about sixty bytes";
}

std::string mapping_line(int i) {
  return "  \"Area FOO" + std::to_string(i) + ", BAR\" , Area BAZ" + std::to_string(i);
}

void BM_LineReader(benchmark::State& state, Buffering buffering) {
  ScratchDirectory directory;
  const std::uintmax_t size = write_generated("TICKET.TIC", ticket_line);
  platform::DosView dos;
  GroupCommit commits(dos, {});
  Channels channels(dos, commits);
  String line;
  for (auto _ : state) {
    channels.open("TICKET.TIC", 3, kModeRead, buffering, kTestSite);
    while (!channels.at_end(3, kTestSite)) channels.read_line(3, line, kTestSite);
    channels.close(3, kTestSite);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK_CAPTURE(BM_LineReader, Pieces, Buffering::kPieces)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineReader, Whole, Buffering::kWhole)->Unit(benchmark::kMillisecond);

void BM_FieldReader(benchmark::State& state) {
  ScratchDirectory directory;
  const std::uintmax_t size = write_generated("VELDRANO.DAT", mapping_line);
  platform::DosView dos;
  GroupCommit commits(dos, {});
  Channels channels(dos, commits);
  String keyword, replacement;
  for (auto _ : state) {
    channels.open("VELDRANO.DAT", 1, kModeRead, kTestSite);
    while (!channels.at_end(1, kTestSite)) {
      read_field(channels, 1, keyword, kTestSite);
      read_field(channels, 1, replacement, kTestSite);
    }
    channels.close(1, kTestSite);
    benchmark::DoNotOptimize(replacement.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FieldReader)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldrano

BENCHMARK_MAIN();
