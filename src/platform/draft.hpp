#pragma once
// A file being written under a temporary name in its target's directory, until it is published
// by a rename onto its final name. The temporary name, ".veldrano-PID-N.tmp", begins with a dot,
// so the DOS view never shows it; a draft that is never published is removed when it goes away,
// and the drafts a killed run left are removed by the next run.

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

class Draft {
 public:
  Draft() = default;
  Draft(Draft&& other) noexcept;
  Draft& operator=(Draft&& other) noexcept;
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;
  ~Draft();  // removes the temporary file unless it was published

  // Creates a new empty temporary file in the directory, open for reading and writing, with the
  // mode (less the umask): the draft, or none and the errno.
  static Draft create(int directory_fd, int& error, mode_t mode = 0666);
  // Gives the file the owner and group of the file it is a copy of, when the program runs as
  // root and they differ from its own: 0 or the errno.
  int take_owner_of(uid_t owner, gid_t group);

  int fd() const { return fd_.get(); }
  int directory_fd() const { return directory_fd_; }
  const std::string& name() const { return name_; }
  explicit operator bool() const { return static_cast<bool>(fd_); }

  // The temporary file now has its final name: it is no longer removed.
  void published() { name_.clear(); }
  // Takes the place of the file under that name, which must exist: 0 or the errno. Where the file
  // system can, the two are swapped in one step and the replaced file, then under the temporary
  // name, removed: a rename onto an existing file makes ext4 write the new file's data out at
  // once (its auto_da_alloc), which a copy already made durable does not need.
  int replace(int to_directory_fd, const char* to);
  // Closes the file: 0 or the errno (the temporary file stays until the draft goes away).
  int close() { return fd_.close(); }

 private:
  void remove() noexcept;

  UniqueFd fd_;
  int directory_fd_ = -1;  // not owned
  std::string name_;       // empty once published
};

// A fresh hidden name of the program's own for a file of that name moved aside while it is
// checked (".veldrano-PID-N.aside-NAME"): never a draft's, and the next run puts such a file back
// under its name when that is free.
std::string aside_name(std::string_view real);
// The name a file of such a hidden name was moved aside from; empty for any other name.
std::string_view moved_aside_from(std::string_view name);
// Whether the name has the form of a draft's temporary name (of any run).
bool is_draft_name(std::string_view name);

}  // namespace veldrano::platform
