#pragma once
// A file being written in its target's directory until it is published under its final name.
// Where the file system and the kernel allow it, the draft has no name (O_TMPFILE): it is
// published by a link, which, as the no-replace rename, refuses a taken name, and a run killed
// before that leaves nothing of it. Elsewhere, and wherever a step must find it by name, it has
// a temporary name, ".veldrano-PID-N.tmp", and is published by a rename: the name begins with a
// dot, so the DOS view never shows it; a draft that is never published is removed when it goes
// away, and the drafts a killed run left are removed by the next run.

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

// A file as a hidden name tells it, for the next run to know the file a killed run checked.
struct FileIdentity {
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t modified = 0;  // in nanoseconds since the epoch, modulo 2^64

  static FileIdentity of(ino_t inode, off_t size, const timespec& modified);
  bool operator==(const FileIdentity&) const = default;
};

// Asked in a swap of the file the draft is to take the place of: 0 to let it go, else the
// refusal (it keeps its place). It is under `outgoing` in the swap's directory, beside the draft
// under `incoming`; `moved`: the swap moved it, which gave it a new change time.
using OutgoingCheck =
    std::function<int(const std::string& outgoing, const std::string& incoming, bool moved)>;

// What a swap did: 0, or the refusal (the draft is a draft again). `stuck` is the hidden name of
// a file that came out and could not be swapped back, while the draft holds the name.
struct Swap {
  int error = 0;
  std::string stuck;
};

class Draft {
 public:
  Draft() = default;
  Draft(Draft&& other) noexcept;
  Draft& operator=(Draft&& other) noexcept;
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;
  ~Draft();  // removes the temporary file unless it was published

  // Creates a new empty file in the directory, open for reading and writing, with the mode (less
  // the umask), without a name where it can, else under a temporary one; `named`: always under a
  // temporary name. The draft, or none and the errno.
  static Draft create(int directory_fd, int& error, mode_t mode = 0666, bool named = false);
  // Gives the file the owner and group of the file it is a copy of, when the program runs as
  // root and they differ from its own: 0 or the errno.
  int take_owner_of(uid_t owner, gid_t group);

  int fd() const { return fd_.get(); }
  int directory_fd() const { return directory_fd_; }
  // Its temporary name; empty while it has none, and once published.
  const std::string& name() const { return name_; }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  // Whether it is still a draft: not yet published.
  bool unpublished() const { return nameless_ || !name_.empty(); }
  // Gives a draft without a name a temporary one, by a link, for a step that must find it by
  // name (one with a name keeps it): 0 or the errno.
  int take_name();

  // The temporary file now has its final name: it is no longer removed.
  void published() {
    name_.clear();
    nameless_ = false;
  }
  // Publishes the draft under a name in the directory that nothing holds, never replacing a file:
  // a draft without a name by a link, one with a name as rename_no_replace does. 0 or the errno
  // (EEXIST when the name is taken).
  int publish_new(int to_directory_fd, const char* to);
  // Takes the place of the file under that name, whatever it is, which must exist: 0 or the
  // errno. Where the file system can, the two are swapped in one step and the replaced file, then
  // under the temporary name, removed: a rename onto an existing file makes ext4 write the new
  // file's data out at once (its auto_da_alloc), which a copy already made durable does not need.
  // A run killed between the two leaves the replaced file under the temporary name, and the next
  // run removes it, as this one would have.
  int replace(int to_directory_fd, const char* to);
  // Takes the place of the file under that name in the directory, if `check` lets it go. The
  // draft first moves beside it, under a fresh hidden name of the swap's that tells the draft's
  // inode and `checked`: the file under the name as checked, when it may go as such, or none when
  // it may go only holding the draft's bytes. The two are swapped from there, so that what comes
  // out lies under that name too, and the next run tells the draft, the file checked and any
  // other file apart (see IndexedDirectory::handle_leftovers). What came out is checked, then
  // removed, or swapped back. Where the file system cannot swap, the file is checked again and
  // the draft renamed onto it: a file put under the name between the two is replaced.
  Swap swap_in(int directory_fd, const std::string& to, const std::optional<FileIdentity>& checked,
               const OutgoingCheck& check);
  // Closes the file: 0 or the errno (the temporary file stays until the draft goes away). A draft
  // without a name must not be closed before it is published or named: it would go.
  int close() { return fd_.close(); }
  // Looks at the file, which fills status, and closes it unless it has no name: a swap then takes
  // the draft's inode from that look, not from another. 0 or the errno.
  int close_after_look(struct stat& status);

 private:
  void remove() noexcept;
  // Moves the draft beside the file of that name, under a fresh swap name: 0 or the errno.
  int move_beside(int directory_fd, const std::string& to,
                  const std::optional<FileIdentity>& checked);

  UniqueFd fd_;
  int directory_fd_ = -1;  // not owned
  std::string name_;       // empty once published
  ino_t inode_ = 0;        // from close_after_look; 0 before
  dev_t device_ = 0;       // of its directory, while it has no name
  bool nameless_ = false;  // made without a name, and not yet given one
};

// Moves an entry onto a fresh hidden name of the run's own for a file of that name moved aside
// while it is checked (".veldrano-PID-N.aside-NAME"), in the directory to_fd, the next one while
// one is taken (a killed run of the same process number left it), never replacing anything: the
// name, or empty and the errno.
std::string move_aside(int from_fd, const std::string& from, int to_fd, std::string_view real,
                       int& error);
// The same in one directory, under a name that tells that the file is moved aside to be deleted
// and how it was checked (".veldrano-PID-N.gone-I-S-T-NAME").
std::string move_aside_to_delete(int fd, const std::string& name, const FileIdentity& checked,
                                 int& error);

// What a name of the program's hidden forms says of the file under it.
struct HiddenName {
  enum class Kind {
    kNone,   // no such name
    kDraft,  // ".veldrano-PID-N.tmp": a draft
    kAside,  // ".veldrano-PID-N.aside-NAME": moved aside from NAME while it is checked
    kGone,   // ".veldrano-PID-N.gone-I-S-T-NAME": moved aside from NAME to be deleted
    // ".veldrano-PID-N.swap-D-I-S-T-NAME": a draft of inode D to be swapped in for the file under
    // NAME checked as I-S-T, or that file once swapped out
    kSwap,
    // ".veldrano-PID-N.same-D-NAME": the same for a file that goes only holding the draft's bytes
    kSameSwap,
  };
  Kind kind = Kind::kNone;
  std::string_view from;  // NAME
  ino_t draft = 0;        // kSwap, kSameSwap: D
  FileIdentity checked;   // kGone, kSwap: I (inode), S (size), T (modification time)
};
HiddenName parse_hidden_name(std::string_view name);
// Whether the name has the form of a draft's temporary name (of any run).
bool is_draft_name(std::string_view name);

}  // namespace veldrano::platform
