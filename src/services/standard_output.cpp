/*
 * Sends bytes straight to file descriptor 1 and reduces the result to success or failure.
 */
#include "services/standard_output.hpp"

#include "platform/file_io.hpp"

namespace veldrano {

bool write_standard_output(std::string_view bytes) {
  return platform::write_all(1, bytes).error == 0;
}

}  // namespace veldrano
