// The line reader and the end-of-file test on a file of any bytes, against the model.

#include "reader_models.hpp"
#include "scratch_dir.hpp"
#include "services/channels.hpp"
#include "support/test_site.hpp"

using namespace veldrano;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::keep_artifacts_where_started(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InScratchDir scratch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::put_file("INPUT.TXT", bytes);

  fuzz::ModelSource model(bytes);
  platform::DosView dos;
  GroupCommit commits(dos, {});
  Channels channels(dos, commits);
  channels.open("input.txt", 1, kModeRead, kTestSite);
  for (int n = 0;; ++n) {
    bool end = channels.at_end(1, kTestSite);
    if (n % 3 == 1 && channels.at_end(1, kTestSite) != end)
      fuzz::differ("repeated end-of-file test", "", "");
    if (end != model.at_end()) fuzz::differ("end-of-file test", model.at_end() ? "end" : "", "");
    fuzz::ModelRead expected = fuzz::model_line(model);
    String line = "left as it was";
    int failure = 0;
    try {
      channels.read_line(1, line, kTestSite);
    } catch (const Failure& raised) {
      failure = raised.number;
    }
    if (failure != expected.failure) {
      fuzz::differ("failure number", std::to_string(expected.failure), std::to_string(failure));
    }
    if (failure) {
      if (line != "left as it was") fuzz::differ("line after a failure", "left as it was", line);
      break;  // where a failed read leaves the channel is not modelled
    }
    if (line != expected.text) fuzz::differ("line", expected.text, line);
  }
  channels.close_all(kTestSite);
  return 0;
}
