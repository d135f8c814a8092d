#pragma once
// What delete and rename need to know of the open channels.

#include <string_view>

namespace veldrano {

class OpenFiles {
 public:
  // Whether a channel is open on a file of exactly this full path name, in whatever mode.
  virtual bool is_open_on(std::string_view full_path) const = 0;

 protected:
  ~OpenFiles() = default;
};

}  // namespace veldrano
