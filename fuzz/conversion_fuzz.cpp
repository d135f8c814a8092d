// A whole conversion of one ticket with a mapping file: the mapping load and the ticket
// conversion of the run, on files of any bytes, against a model that follows the rules with the
// plain nested-loop area search. The input is the mapping file, the marker line below and the
// ticket (without the marker, the whole input is the ticket and the mapping file is empty).

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "conversion/mapping_table.hpp"
#include "conversion/run_steps.hpp"
#include "conversion/ticket_conversion.hpp"
#include "reader_models.hpp"
#include "scratch_dir.hpp"
#include "support/test_site.hpp"

using namespace veldrano;

namespace {

constexpr std::string_view kMarker = "===TICKET===\n";
constexpr int kTableEnd = 400;

std::string upper_text(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper_byte(c);
  return result;
}

// What the conversion must leave: the converted copy and where it goes, or the failure.
struct ModelResult {
  std::string copy;
  bool put_back = false;
  int failure = 0;
};

struct ModelTable {
  std::vector<std::string> keywords, replacements;  // records 1 to LL at 0 to LL-1
  int count = 0;                                    // LL, 401 after too many records
};

ModelTable model_mapping(std::string_view bytes) {
  ModelTable table;
  fuzz::ModelSource source(bytes);
  while (!source.at_end()) {
    if (++table.count > kTableEnd) break;  // the entry 401 does not exist
    table.keywords.emplace_back();
    table.replacements.emplace_back();
    fuzz::ModelRead keyword = fuzz::model_field(source);
    if (keyword.failure) break;
    table.keywords.back() = keyword.text;
    fuzz::ModelRead replacement = fuzz::model_field(source);
    if (replacement.failure) break;
    table.replacements.back() = replacement.text;
    table.keywords.back() = upper_text(keyword.text);
  }
  return table;
}

ModelResult model_conversion(const ModelTable& table, std::string_view ticket) {
  std::vector<std::string> lines;
  fuzz::ModelSource source(ticket);
  while (!source.at_end()) {
    if (lines.size() == kTableEnd) return {"", false, 9};
    fuzz::ModelRead line = fuzz::model_line(source);
    if (line.failure) return {"", false, line.failure};
    lines.push_back(line.text);
  }
  ModelResult result;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k] == kAreaLine) {
      // Lines from 5 on, records in file order, columns 6 to 80; empty keywords match nothing.
      for (std::size_t m = 4; m < lines.size(); ++m) {
        const std::string upper_line = upper_text(lines[m]);
        for (int record = 1; record <= table.count; ++record) {
          if (record > kTableEnd) return {"", false, 9};
          const std::string& keyword = table.keywords[record - 1];
          if (keyword.empty()) continue;
          for (std::size_t start = 5; start < 80 && start < upper_line.size(); ++start) {
            if (upper_line.size() - start >= keyword.size() &&
                upper_line.compare(start, keyword.size(), keyword) == 0) {
              lines[k] = table.replacements[record - 1];
              goto gotit;
            }
          }
        }
      }
    }
  gotit:
    if (upper_text(lines[k].substr(0, 7)) != kDroppedPrefix) result.copy += lines[k] + "\r\n";
  }
  result.put_back = lines.size() >= 2 && lines[1] == kAreaLine;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::keep_artifacts_where_started(argc, argv);
  // The announcement goes nowhere; libFuzzer reports on standard error.
  int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, 1) < 0) abort();
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InScratchDir scratch;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t marker = input.find(kMarker);
  const std::string_view mapping = marker == std::string_view::npos ? "" : input.substr(0, marker);
  const std::string_view ticket =
      marker == std::string_view::npos ? input : input.substr(marker + kMarker.size());
  unlink("PCFUZZ01.TIC");
  fuzz::put_file("VELDRANO.DAT", mapping);
  fuzz::put_file("PSFUZZ01.TIC", ticket);

  const ModelResult expected = model_conversion(model_mapping(mapping), ticket);
  int failure = 0;
  {
    Runtime runtime(Runtime::Use::kRun);
    Channels& channels = runtime.channels();
    BreakCheck& statement = runtime.statement();
    auto state = std::make_unique<RunState>();
    AreaRewrite rewrite;
    ActingSteps steps(runtime);
    try {
      channels.open("veldrano.dat", 1, kModeRead, kTestSite);
      load_mapping(*state, channels, statement);
    } catch (const Failure&) {
      // Routed in the run: the conversion goes on with the records loaded so far.
    }
    channels.close(1, kTestSite);
    state->X = "PSFUZZ01.TIC";
    state->I = 0;
    try {
      convert_listed_ticket(*state, runtime, rewrite, steps);
    } catch (const Failure& raised) {
      failure = raised.number;
    }
    channels.close_all(kTestSite);
  }

  const std::string input_file = fuzz::file_or_missing("PSFUZZ01.TIC");
  const std::string output_file = fuzz::file_or_missing("PCFUZZ01.TIC");
  if (failure != expected.failure) {
    fuzz::differ("failure number", std::to_string(expected.failure), std::to_string(failure));
  }
  if (failure) {
    if (input_file != ticket) fuzz::differ("input after a failure", ticket, input_file);
    if (output_file != "(missing)") fuzz::differ("copy after a failure", "(missing)", output_file);
  } else if (expected.put_back) {
    if (input_file != expected.copy) fuzz::differ("copy put back", expected.copy, input_file);
    if (output_file != "(missing)") fuzz::differ("copy under the output name", "", output_file);
  } else {
    if (output_file != expected.copy) fuzz::differ("copy", expected.copy, output_file);
    if (input_file != "(missing)") fuzz::differ("input after the conversion", "", input_file);
  }
  return 0;
}
