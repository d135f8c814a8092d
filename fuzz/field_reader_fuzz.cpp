// The field reader on a file of any bytes, field after field while data remain, against the
// model.

#include "reader_models.hpp"
#include "scratch_dir.hpp"
#include "services/field_reader.hpp"
#include "support/test_site.hpp"

using namespace veldrano;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::keep_artifacts_where_started(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InScratchDir scratch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::put_file("FIELDS.DAT", bytes);

  fuzz::ModelSource model(bytes);
  platform::DosView dos;
  GroupCommit commits(dos, {});
  Channels channels(dos, commits);
  channels.open("fields.dat", 1, kModeRead, kTestSite);
  for (;;) {
    bool end = channels.at_end(1, kTestSite);
    if (end != model.at_end()) fuzz::differ("end-of-file test", model.at_end() ? "end" : "", "");
    if (end) break;
    fuzz::ModelRead expected = fuzz::model_field(model);
    String field = "left as it was";
    int failure = 0;
    try {
      read_field(channels, 1, field, kTestSite);
    } catch (const Failure& raised) {
      failure = raised.number;
    }
    if (failure != expected.failure) {
      fuzz::differ("failure number", std::to_string(expected.failure), std::to_string(failure));
    }
    if (failure) {
      if (field != "left as it was") fuzz::differ("field after a failure", "left as it was", field);
      break;
    }
    if (field != expected.text) fuzz::differ("field", expected.text, field);
  }
  if (!channels.is_open(1)) fuzz::differ("channel", "open", "closed");
  channels.close_all(kTestSite);
  return 0;
}
