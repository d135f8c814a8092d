#pragma once
// Text files on numbered channels 1 to 255: open for reading (mode 1) or writing (mode 2), one
// 512-byte buffer each, the line reader, the end-of-file test, write line and close.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copy_group.hpp"
#include "platform/dos_view.hpp"
#include "services/failure.hpp"
#include "services/group_commit.hpp"
#include "services/open_files.hpp"
#include "services/path_names.hpp"
#include "services/run_log.hpp"
#include "services/text.hpp"

namespace veldrano {

inline constexpr int kModeRead = 1;
inline constexpr int kModeWrite = 2;

// How a channel reads its file. In pieces: through its 512-byte buffer, one platform call per
// buffer. Whole: in one read (its size known from the open, and one more read to see the end; at
// most 1 MiB at a time). A file written always gathers its bytes and goes out in one write at the
// close (at most 1 MiB at a time).
enum class Buffering { kPieces, kWhole };

class ByteSource;

class Channels final : public OpenFiles {
 public:
  Channels(platform::DosView& dos, GroupCommit& commits);
  ~Channels();  // releases descriptors without writing anything; endings call close_all first
  Channels(const Channels&) = delete;
  Channels& operator=(const Channels&) = delete;

  void open(std::string_view name, int number, int mode, Site site) {
    open(name, number, mode, Buffering::kPieces, site);
  }
  void open(std::string_view name, int number, int mode, Buffering buffering, Site site);
  // Opens a whole-file channel for writing the converted copy of the file read: its draft is no
  // easier to read than that file from the start (its permission bits, the owner's reading and
  // writing added, less the umask), and its close gives it that file's owner when run by root.
  void open_copy(std::string_view name, int number, const platform::FileState& input, Site site);
  // Opening for writing starts a new file under a temporary name; the final name is checked as the
  // open would (an entry that is not a writable regular file gives 75) but left as it is.
  // Closing a channel that is not open does nothing. A channel open for writing is thrown away as
  // discard does: only close_copy keeps what was written. A failure is raised after the channel
  // has been closed.
  void close(int number, Site site);
  // The close of a converted copy: written out, and its final name checked (a name holding a file
  // of other bytes is not replaced: 58), then handed to the group of copies with what becomes of
  // its input, the file read under the input name: deleted, or replaced by the copy. That step is
  // checked now as it would be made (the same failures), before the copy's name: it is made once
  // the copy is durable. kDone; kOther when another file has taken the input's name (the copy is
  // published, the input stays); kChanged when the input changed since it was read (the copy is
  // thrown away). A refused step raises its failure, and the copy is thrown away: the input stays,
  // and no copy of it is left. done, when given, is told at the group's commit whether the ticket's
  // copy became durable and its input's step was done. The close's failures are placed at site, the
  // input step's at the place of a put-back or of a delete.
  struct StepSites {
    Site put_back;
    Site removal;
  };
  ReadName close_copy(int number, std::string_view input, platform::InputFate fate,
                      const platform::FileState& read, std::function<void(bool)> done, Site site,
                      StepSites steps);
  // What a step would raise, made now without acting: its failure number (0 where it passes)
  // and the errno that failure carries, where it has one.
  struct StepCheck {
    int failure = 0;
    int error = 0;
  };
  // The checks of a converted copy's steps, made now without acting and raising nothing, in the
  // order the run meets them: the open of the copy under the name, the writing of these bytes,
  // its input's delete or put-back onto the file read (70 when the name no longer stands for that
  // file as it was read) and the publish of the copy with these bytes.
  struct CopyChecks {
    StepCheck open;
    StepCheck write;
    StepCheck input;
    StepCheck publish;
    bool replaces = false;  // the name holds a file of these bytes, which goes
    // The first step that fails, or the publish's check.
    const StepCheck& first() const {
      for (const StepCheck* check : {&open, &write, &input}) {
        if (check->failure != 0) return *check;
      }
      return publish;
    }
  };
  CopyChecks check_copy(std::string_view name, std::string_view input, platform::InputFate fate,
                        const platform::FileState& read, std::string_view bytes);
  // Closes channel after channel in number order, then commits the group of copies; a failure
  // is raised as soon as one close fails (that channel closed, the later ones still open), so a
  // caller can report it and call again. The endings call it: the name watches end here.
  void close_all(Site site);
  // Closes a channel without writing out what waits in its buffer and without raising: for
  // throwing away a partly written file.
  void discard(int number) noexcept;

  // The line reader: stores the next line in destination (left as it was on failure).
  void read_line(int number, String& destination, Site site);
  // The end-of-file test.
  bool at_end(int number, Site site);
  // Appends text and CR LF.
  void write_line(int number, std::string_view text, Site site);

  // The byte source of a channel, with the channel checks of the readers: 52 for a number outside
  // 1 to 255 or not open, 62 for a channel open for writing.
  ByteSource input(int number, Site site);

  // The file of a channel open for reading as it was when opened (52, 62 as for the readers).
  platform::FileState read_state(int number, Site site);
  // Its name on disk, which may differ from its DOS name in letter case.
  const std::string& real_name(int number, Site site);

  // The bytes of a whole-file channel open for reading that has read its file to the end in one
  // read: the file as it was read. None for any other (a 0x1A met, a file read in pieces). The
  // channel is at its end and stays so.
  std::optional<std::string> take_whole_file(int number, Site site);

  // For a dry run: what the run would have left under a name by then, in place of what the
  // directory holds, for the opens for reading and the checks of copies: these bytes (a file the
  // run made, writable and as it was read), or no file.
  void plan_file(std::string_view name, std::optional<std::string> bytes);
  void drop_planned_files() { planned_.clear(); }

  // The file as it was opened on a channel open for reading with this full path name, if any.
  std::optional<platform::FileState> read_state_on(std::string_view full_path) const;

  // Whether any open channel has this full path name.
  bool is_open_on(std::string_view full_path) const override;
  bool is_open(int number) const;

 private:
  friend class ByteSource;
  struct Channel;
  Channel& reader(int number, Site site);
  Channel& writer(int number, Site site);
  void open_channel(std::string_view name, int number, int mode, Buffering buffering,
                    mode_t draft_mode, Site site);
  void write_out(Channel& channel, Site site);
  void store(Channel& channel, std::string_view bytes, Site site);

  platform::DosView& dos_;
  GroupCommit& commits_;
  // The channels from 1 up to the highest number ever opened; all above it are closed.
  std::span<const std::unique_ptr<Channel>> in_use() const;

  std::array<std::unique_ptr<Channel>, 256> channels_;
  // The dry run's planned files by full path name; empty for a run.
  std::map<std::string, std::optional<std::string>, std::less<>> planned_;
  int highest_used_ = 0;
  String line_;  // the line being read; kept to reuse its storage
  // The storage of the last whole-file copy written out, for the next one to fill.
  std::string spare_;
};

// The byte source of a channel open for reading: the channel's file as the readers take it, one
// byte at a time, from its buffer. Valid while the channel stays open.
class ByteSource {
 public:
  static constexpr int kEnd = -1;
  // The next byte (0 to 255), or kEnd at the end of data (no byte left, or a 0x1A met, which ends
  // the data for good). A refused read raises 70 or 75 (or a hardware failure's number).
  int take(Site site);
  // Gives back the byte just taken.
  void give_back();
  // The full path name of the channel's file, for the failures that concern it.
  std::string_view file() const;

 private:
  friend class Channels;
  explicit ByteSource(Channels::Channel& channel) : channel_(&channel) {}
  Channels::Channel* channel_;
};

}  // namespace veldrano
