#pragma once
// Which DOS names no entry of a directory folds to, known without a lookup: the entries are
// counted once by DOS name, into counters kept by a hash of the name, and the directory's
// arrivals and departures, as inotify reports them, keep the counts current. A name whose
// counter is zero has no entry; any other may have one and is looked up as ever. Every event
// of a change that has returned is queued before the next look at the counts, so a file that
// arrives after the count is never missed. Started only on file systems whose changes all pass
// through this kernel (not on network file systems); once an event may have been lost (the
// queue overflowed, a read failed, the directory went), the watch says nothing more.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"

namespace veldrano::platform {

class NameWatch {
 public:
  // In a smaller directory the watch's work on every change costs about what the lookups in vain
  // it spares do (some 10 us each): only directories of about a thousand names and more are
  // watched.
  static constexpr long kSmallestWatched = 32 * 1024;  // bytes of the directory itself

  // Watches the open directory, whose entries the caller then reads once and counts (count_entry)
  // before finish_count; none where the file system or inotify cannot be used, or the directory
  // is smaller than `smallest` bytes.
  static std::optional<NameWatch> begin(int directory_fd, long smallest = kSmallestWatched);
  // Counts one entry of that read under the DOS name it folds to; an empty name is not counted.
  void count_entry(std::string_view dos) {
    if (!dos.empty()) count(dos, true);
  }
  // Ends the count: false when an event may have been lost meanwhile, and the watch is no use.
  bool finish_count();

  // Whether no entry folds to the DOS name: true only when that is certain. The events are
  // taken only for a name whose count is zero, where an arrival may have raised it.
  bool surely_absent(std::string_view dos);
  // The same for a name whose entry the caller has just removed, which it had found through the
  // watch (or that was counted). A count at zero needs no look at the events: the entry's own
  // arrival was taken, so its departure was too, and with it every arrival before that (the
  // queue keeps their order). Otherwise, or after made(), every event waiting is taken first.
  bool surely_absent_after_removal(std::string_view dos);
  // The caller has made an entry under a DOS name (or makes it next, with no look in between):
  // until the events are next taken, its arrival may be waiting.
  void made() { made_ = true; }
  // How many arrivals and departures of names that have a DOS name it has seen since it began,
  // every event waiting taken first; none once an event may have been lost. Two equal answers
  // mean that no such name came or went in between.
  std::optional<std::uint64_t> changes();
  // Ends the watch: nothing is said from here on. The kernel frees the watch in the background,
  // whereas a watch still in place when the descriptor closes (at the exit) makes the close wait
  // for that, often for milliseconds.
  void retire();

 private:
  NameWatch(UniqueFd inotify, std::size_t counters);
  std::size_t slot(std::string_view dos) const;
  unsigned count_of(std::size_t slot) const;
  void count(std::string_view dos, bool arrived);
  // Applies the events waiting; those of the count's own time only add (see finish_count).
  void take_events(bool while_counting);

  UniqueFd inotify_;
  int watch_ = -1;                      // the watch descriptor
  std::vector<std::uint8_t> counters_;  // two four-bit counters a byte, by hash of the DOS
                                        // name; 15 stays 15
  std::uint64_t changes_ = 0;           // arrivals and departures of DOS names taken
  bool made_ = false;                   // the caller made an entry since the events were taken
  bool lost_ = false;                   // an event may be missing: no more answers
};

}  // namespace veldrano::platform
