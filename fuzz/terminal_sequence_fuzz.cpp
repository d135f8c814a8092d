// A terminal's sequence of any bytes, filled in with parameters from the input: it ends, and its
// bytes are bounded by its length, whatever the description holds.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal_controls.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two parameters first, the sequence after them.
  int parameters[2] = {};
  const size_t taken = size < sizeof parameters ? 0 : sizeof parameters;
  std::memcpy(parameters, data, taken);
  const std::string sequence(reinterpret_cast<const char*>(data) + taken, size - taken);
  const std::string filled =
      veldrano::platform::with_parameters(sequence, parameters[0], parameters[1]);
  // The most bytes a directive gives for its length: the 99 of "%99d", four bytes long.
  if (filled.size() > 25 * sequence.size()) {
    std::fprintf(stderr, "%zu bytes from a sequence of %zu\n", filled.size(), sequence.size());
    std::abort();
  }
  return 0;
}
