#include "services/channels.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/dos_name.hpp"
#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "services/path_names.hpp"
#include "services/reading_rules.hpp"
#include "services/sites.hpp"
#include "services/system_errors.hpp"

namespace veldrano {

namespace {

constexpr std::size_t kBufferSize = 512;
// The most a whole-file channel holds at a time: larger files go in several reads and writes.
constexpr std::size_t kWholeLimit = 1 << 20;
constexpr std::size_t kMaxLineLength = kMaxStringLength - 1;
// The NUL bytes one line may hold, dropped as they are read. Far above what any ticket holds, so
// that every line read today reads the same; low enough that no line costs more than a moment.
constexpr std::size_t kMostNulsInLine = 1 << 20;
using reading::kCarriageReturn;
using reading::kEndOfData;
using reading::kLineFeed;
using reading::kNul;

// The bytes a reading rule looks at: CR, LF, NUL and 0x1A.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  for (unsigned char byte : {kCarriageReturn, kLineFeed, kNul, kEndOfData}) {
    special[byte] = true;
  }
  return special;
}();

// The first special byte from begin on, or end. All of them lie below 0x20, and so the bytes
// are passed over many at a time while none of them does.
const char* plain_end(const char* begin, const char* end) {
#if defined(__SSE2__)
  // The bytes below 0x20 among sixteen: those that the unsigned minimum with 0x1F leaves as
  // they are.
  const __m128i highest_low = _mm_set1_epi8(0x1F);
  auto low_bytes = [&](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest_low), bytes)));
  };
  for (; end - begin >= 32; begin += 32) {
    for (std::uint32_t low = low_bytes(begin) | low_bytes(begin + 16) << 16; low != 0;
         low &= low - 1) {
      const char* at = begin + std::countr_zero(low);
      if (kSpecial[static_cast<unsigned char>(*at)]) return at;
    }
  }
#endif
  // Eight at a time in a word: its lowest flagged byte is the first below 0x20 (a borrow only
  // flags bytes above a flagged one).
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighBits = 0x8080808080808080;
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t word; end - begin >= 8;) {
      std::memcpy(&word, begin, 8);
      const std::uint64_t low = (word - 0x20 * kOnes) & ~word & kHighBits;
      if (low == 0) {
        begin += 8;
        continue;
      }
      begin += std::countr_zero(low) / 8;
      if (kSpecial[static_cast<unsigned char>(*begin)]) return begin;
      ++begin;
    }
  }
  for (; begin != end; ++begin) {
    if (kSpecial[static_cast<unsigned char>(*begin)]) return begin;
  }
  return end;
}

bool is_channel_number(int number) {
  return number >= 1 && number <= 255;
}

// A file the dry run plans: its owner may read and write it.
platform::FileState planned_state(std::size_t size) {
  platform::FileState state;
  state.size = static_cast<off_t>(size);
  state.mode = S_IFREG | 0600;
  return state;
}

}  // namespace

struct Channels::Channel {
  static constexpr int kEnd = ByteSource::kEnd;

  Channel(int number, platform::Opened opened, std::string full_path, Buffering buffering)
      : number(number),
        mode(kModeRead),
        buffering(buffering),
        fd(std::move(opened.fd)),
        read_state(opened.state),
        real_name(std::move(opened.real)),
        full_path(std::move(full_path)) {
    // Room for the whole file and the byte that shows its end has not moved.
    if (buffering == Buffering::kWhole) {
      whole.resize(static_cast<std::size_t>(
          std::clamp<off_t>(read_state.size + 1, 1, static_cast<off_t>(kWholeLimit))));
    }
  }
  // A planned file of the dry run: its bytes held whole from the start, read in one read.
  Channel(int number, std::string bytes, std::string full_path)
      : number(number),
        mode(kModeRead),
        buffering(Buffering::kWhole),
        read_state(planned_state(bytes.size())),
        bytes_held(bytes.size()),
        whole(std::move(bytes)),
        full_path(std::move(full_path)) {
    reads_with_data = bytes_held != 0 ? 1 : 0;
  }
  // A file written gathers its bytes and goes out in one write at the close.
  Channel(int number, platform::Draft draft, std::string full_path)
      : number(number),
        mode(kModeWrite),
        buffering(Buffering::kWhole),
        draft(std::move(draft)),
        full_path(std::move(full_path)) {}

  char* data() { return buffering == Buffering::kWhole ? whole.data() : buffer.data(); }
  std::size_t capacity() const {
    return buffering == Buffering::kWhole ? whole.size() : buffer.size();
  }
  // Whole, writing: space for `count` bytes after those waiting. The storage passes from copy to
  // copy, so it is only filled when it grows past its largest size yet.
  char* room(std::size_t count) {
    if (whole.size() - position < count) whole.resize(std::max(2 * whole.size(), position + count));
    return whole.data() + position;
  }

  int take(Site site) {
    if (!data_may_remain) return kEnd;
    if (position == bytes_held) {
      if (!fd) {  // a planned file has no more than it holds
        data_may_remain = false;
        read_to_its_end = true;
        return kEnd;
      }
      platform::Transfer read = platform::read_some(fd.get(), data(), capacity());
      if (read.error != 0) raise_failure(read_failure(read.error), site, full_path, read.error);
      if (read.count == 0) {
        data_may_remain = false;
        read_to_its_end = true;
        return kEnd;
      }
      bytes_held = read.count;
      position = 0;
      ++reads_with_data;
    }
    unsigned char byte = static_cast<unsigned char>(data()[position++]);
    if (byte == kEndOfData) {
      --position;
      data_may_remain = false;
      return kEnd;
    }
    return byte;
  }

  void give_back() { --position; }

  void consume_line_feed(Site site) {
    int next = take(site);
    if (next != kLineFeed && next != kEnd) give_back();
  }

  // The bytes from position on that no reading rule looks at (all but CR, LF, NUL and 0x1A), at
  // most `most` of them, taken from the buffer as they stand.
  std::string_view take_plain(std::size_t most) {
    if (!data_may_remain) return {};
    const char* begin = data() + position;
    const char* end = begin + std::min<std::size_t>(bytes_held - position, most);
    const char* plain = plain_end(begin, end);
    position += static_cast<std::size_t>(plain - begin);
    return {begin, plain};
  }

  // The common line, taken in one step: plain bytes, at most `most` of them, and the CR that
  // ends them, all in the buffer. The plain bytes, or nothing taken when the line is another.
  std::optional<std::string_view> take_plain_line(std::size_t most) {
    if (!data_may_remain) return std::nullopt;
    const char* begin = data() + position;
    const char* end = data() + bytes_held;
    const char* plain = plain_end(begin, end);
    if (plain == end || *plain != kCarriageReturn ||
        static_cast<std::size_t>(plain - begin) > most) {
      return std::nullopt;
    }
    position += static_cast<std::size_t>(plain - begin) + 1;
    return std::string_view(begin, plain);
  }

  const int number;
  const int mode;
  const Buffering buffering;
  platform::UniqueFd fd;           // reading: the file
  platform::FileState read_state;  // reading: the file as it was opened
  std::string real_name;           // reading: its name on disk
  platform::Draft draft;           // writing: the new file, until the close publishes it
  // Cleared for good once the end of the file or a 0x1A is met.
  bool data_may_remain = true;
  // Reading: a read found no further byte, after this many brought some.
  bool read_to_its_end = false;
  std::size_t reads_with_data = 0;
  // Reading: bytes the last read put in the buffer.
  std::size_t bytes_held = 0;
  // Reading: the next byte to deliver; writing: the number of bytes waiting.
  std::size_t position = 0;
  std::array<char, kBufferSize> buffer{};
  // Whole: the buffer; writing: always.
  std::string whole;
  const std::string full_path;
};

Channels::Channels(platform::DosView& dos, GroupCommit& commits) : dos_(dos), commits_(commits) {}

Channels::~Channels() = default;

void Channels::open(std::string_view name, int number, int mode, Buffering buffering, Site site) {
  open_channel(name, number, mode, buffering, 0666, site);
}

void Channels::open_copy(std::string_view name, int number, const platform::FileState& input,
                         Site site) {
  open_channel(name, number, kModeWrite, Buffering::kWhole, (input.mode & 0777) | S_IRUSR | S_IWUSR,
               site);
}

void Channels::open_channel(std::string_view name, int number, int mode, Buffering buffering,
                            mode_t draft_mode, Site site) {
  if ((number & ~0xFF) != 0 || name.empty()) raise_failure(err::kBadFileNameOrNumber, site);
  FullName named = full_name(name, site);
  if (named.wildcard) raise_failure(err::kBadFileName, site);
  if (number == 0) raise_failure(err::kBadFileNameOrNumber, site);
  if (channels_[number]) raise_failure(err::kFileAlreadyOpen, site);
  for (const auto& other : in_use()) {
    // Several readers may share a file; a writer shares it with nobody.
    if (other && other->full_path == named.path &&
        (mode == kModeWrite || other->mode == kModeWrite)) {
      raise_failure(err::kFileAlreadyOpen, site);
    }
  }
  highest_used_ = std::max(highest_used_, number);
  try {
    if (mode == kModeWrite) {
      platform::OpenedDraft opened = dos_.open_draft(named.path, draft_mode);
      if (opened.error != 0) {
        raise_failure(write_open_failure(opened.error), site, named.path,
                      carried_error(opened.error));
      }
      channels_[number] =
          std::make_unique<Channel>(number, std::move(opened.draft), std::move(named.path));
      channels_[number]->whole = std::exchange(spare_, {});
    } else if (auto planned = planned_.find(named.path); planned != planned_.end()) {
      if (!planned->second) raise_failure(err::kFileNotFound, site, named.path, ENOENT);
      channels_[number] = std::make_unique<Channel>(number, *planned->second, named.path);
    } else {
      platform::Opened opened = dos_.open_read(named.path);
      if (opened.error != 0) {
        raise_failure(read_open_failure(opened.error), site, named.path,
                      carried_error(opened.error));
      }
      channels_[number] =
          std::make_unique<Channel>(number, std::move(opened), std::move(named.path), buffering);
    }
  } catch (const std::bad_alloc&) {
    raise_failure(err::kOutOfMemory, site);
  }
}

void Channels::close(int number, Site site) {
  if (!is_open(number)) return;
  // The channel is closed from here on, whatever fails below; the first failure is raised.
  std::unique_ptr<Channel> channel = std::move(channels_[number]);
  if (channel->mode == kModeWrite) return;  // its draft goes with it
  if (int error = channel->fd.close(); error != 0) {
    raise_failure(write_failure(error), site, channel->full_path, error);
  }
}

ReadName Channels::close_copy(int number, std::string_view input, platform::InputFate fate,
                              const platform::FileState& read, std::function<void(bool)> done,
                              Site site, StepSites steps) {
  writer(number, site);
  // The channel is closed from here on, whatever fails below; the first failure is raised.
  std::unique_ptr<Channel> channel = std::move(channels_[number]);
  write_out(*channel, site);
  spare_ = std::move(channel->whole);
  if (int error = channel->draft.take_owner_of(read.owner, read.group)) {
    raise_failure(write_failure(error), site, channel->full_path, error);
  }
  commits_.make_room(site);
  platform::GroupedCopy copy;
  copy.draft = std::move(channel->draft);
  copy.done = std::move(done);
  const std::string& path = channel->full_path;
  // The input's step first: a copy whose input may not go is never published (its draft goes
  // with the copy), so a mended ticket's next run makes the only copy the next stage gets.
  const ReadName outcome =
      aim_input(*this, dos_, copy, input, fate, read,
                fate == platform::InputFate::kPutBack ? steps.put_back : steps.removal);
  if (int error = dos_.aim_copy(copy, path, platform::Replace::kSameBytesOnly)) {
    raise_failure(publish_failure(error), site, path, carried_error(error));
  }
  if (outcome != ReadName::kDone) copy.done = nullptr;
  // A copy of an input that changed while it was read is never published.
  if (outcome != ReadName::kChanged) commits_.add(std::move(copy));
  return outcome;
}

Channels::CopyChecks Channels::check_copy(std::string_view name, std::string_view input,
                                          platform::InputFate fate, const platform::FileState& read,
                                          std::string_view bytes) {
  // A name the name rules refuse, or one open on a channel, refuses the step as its open would.
  auto operand = [&](std::string_view given, StepCheck& check) -> std::string {
    try {
      return file_operand(*this, given, sites::kChannelOperand).path;
    } catch (const Failure& refused) {
      check = {refused.number, refused.system_error};
      return {};
    }
  };
  CopyChecks checks;
  const std::string path = operand(name, checks.open);
  if (const auto planned = planned_.find(path);
      checks.open.failure == 0 && planned != planned_.end()) {
    checks.replaces = planned->second.has_value();
    if (checks.replaces && *planned->second != bytes)
      checks.publish = {publish_failure(EEXIST), EEXIST};
  } else if (checks.open.failure == 0) {
    const platform::DosView::CopyCheck copy = dos_.copy_refusal(path, bytes);
    checks.replaces = copy.replaces;
    if (copy.open != 0) {
      checks.open = {write_open_failure(copy.open), copy.open};
    } else {
      if (copy.publish != 0) checks.publish = {publish_failure(copy.publish), copy.publish};
      if (bytes.size() > platform::file_size_limit()) checks.write = {write_failure(EFBIG), EFBIG};
    }
  }
  const std::string input_path = operand(input, checks.input);
  if (const auto planned = planned_.find(input_path); planned != planned_.end()) {
    if (checks.input.failure == 0 && !planned->second) checks.input = {err::kFileNotFound, ENOENT};
  } else if (checks.input.failure == 0) {
    const int error = dos_.input_refusal(input_path, read);
    if (error != 0) checks.input = {input_step_failure(fate, error), carried_error(error)};
  }
  return checks;
}

void Channels::plan_file(std::string_view name, std::optional<std::string> bytes) {
  planned_.insert_or_assign(full_name(name, sites::kPlannedFileName).path, std::move(bytes));
}

void Channels::close_all(Site site) {
  dos_.end_watches();
  for (int number = 1; number <= 255; ++number) close(number, site);
  commits_.commit_waiting(site);
}

void Channels::discard(int number) noexcept {
  if (is_open(number)) channels_[number].reset();
}

void Channels::read_line(int number, String& destination, Site site) {
  Channel& channel = reader(number, site);
  if (std::optional<std::string_view> line = channel.take_plain_line(kMaxLineLength)) {
    try {
      destination.assign(*line);
    } catch (const std::bad_alloc&) {
      raise_failure(err::kOutOfStringSpace, site);
    }
    channel.consume_line_feed(site);
    return;
  }
  int byte = channel.take(site);
  if (byte == ByteSource::kEnd) {
    raise_failure(err::kInputPastEndOfFile, site, channel.full_path);
  }
  line_.clear();
  std::size_t nuls = 0;
  try {
    bool after_line_feed = false;
    while (byte != ByteSource::kEnd) {
      // A CR right after an LF of this line belongs to the line; any other CR ends it.
      if (byte == kCarriageReturn && !after_line_feed) {
        channel.consume_line_feed(site);
        break;
      }
      after_line_feed = byte == kLineFeed;
      if (byte != kNul) {
        if (line_.size() == kMaxLineLength) {
          raise_failure(err::kIllegalFunctionCall, site, channel.full_path);
        }
        line_.push_back(static_cast<char>(byte));
      } else if (++nuls > kMostNulsInLine) {
        // Dropped bytes are work all the same: a line of nothing but NULs (a sparse file of any
        // size) is over-long once it has read this many.
        raise_failure(err::kIllegalFunctionCall, site, channel.full_path);
      }
      // The plain bytes after it go in at once, up to the longest line.
      if (std::string_view plain = channel.take_plain(kMaxLineLength - line_.size());
          !plain.empty()) {
        line_.append(plain);
        after_line_feed = false;
      }
      byte = channel.take(site);
    }
    destination.assign(line_);
  } catch (const std::bad_alloc&) {
    raise_failure(err::kOutOfStringSpace, site);
  }
}

bool Channels::at_end(int number, Site site) {
  if (!is_open(number)) raise_failure(err::kBadFileNameOrNumber, site);
  Channel& channel = *channels_[number];
  if (channel.mode == kModeWrite) raise_failure(err::kBadFileMode, site);
  if (!channel.data_may_remain) return true;
  if (channel.take(site) == ByteSource::kEnd) return true;
  channel.give_back();
  return false;
}

void Channels::write_line(int number, std::string_view text, Site site) {
  Channel& channel = writer(number, site);
  char* end = std::copy(text.begin(), text.end(), channel.room(text.size() + 2));
  end[0] = '\r';
  end[1] = '\n';
  channel.position += text.size() + 2;
  if (channel.position >= kWholeLimit) write_out(channel, site);
}

ByteSource Channels::input(int number, Site site) {
  return ByteSource(reader(number, site));
}

bool Channels::is_open_on(std::string_view full_path) const {
  const auto channels = in_use();
  return std::any_of(channels.begin(), channels.end(), [&](const auto& channel) {
    return channel && channel->full_path == full_path;
  });
}

std::optional<platform::FileState> Channels::read_state_on(std::string_view full_path) const {
  for (const auto& channel : in_use()) {
    if (channel && channel->mode == kModeRead && channel->full_path == full_path)
      return channel->read_state;
  }
  return std::nullopt;
}

platform::FileState Channels::read_state(int number, Site site) {
  return reader(number, site).read_state;
}

const std::string& Channels::real_name(int number, Site site) {
  return reader(number, site).real_name;
}

std::optional<std::string> Channels::take_whole_file(int number, Site site) {
  Channel& channel = reader(number, site);
  if (channel.buffering != Buffering::kWhole || !channel.read_to_its_end ||
      channel.reads_with_data > 1) {
    return std::nullopt;
  }
  std::string bytes = std::move(channel.whole);
  bytes.resize(channel.reads_with_data == 1 ? channel.bytes_held : 0);
  channel.whole.clear();
  return bytes;
}

std::span<const std::unique_ptr<Channels::Channel>> Channels::in_use() const {
  return {channels_.begin() + 1, static_cast<std::size_t>(highest_used_)};
}

bool Channels::is_open(int number) const {
  return is_channel_number(number) && channels_[number] != nullptr;
}

Channels::Channel& Channels::reader(int number, Site site) {
  if (!is_open(number)) raise_failure(err::kBadFileNameOrNumber, site);
  Channel& channel = *channels_[number];
  if (channel.mode == kModeWrite) raise_failure(err::kInputPastEndOfFile, site);
  return channel;
}

Channels::Channel& Channels::writer(int number, Site site) {
  if (!is_open(number)) raise_failure(err::kBadFileNameOrNumber, site);
  Channel& channel = *channels_[number];
  if (channel.mode != kModeWrite) raise_failure(err::kBadFileMode, site);
  return channel;
}

void Channels::write_out(Channel& channel, Site site) {
  if (channel.position > 0) {
    // Emptied before the write, so bytes of a failed write are never written twice.
    std::string_view waiting(channel.data(), channel.position);
    channel.position = 0;
    store(channel, waiting, site);
  }
}

// One platform write. A full medium closes the channel at once, whatever the platform said.
void Channels::store(Channel& channel, std::string_view bytes, Site site) {
  platform::Transfer written = platform::write_some(channel.draft.fd(), bytes.data(), bytes.size());
  int failure = 0;
  if (written.error != 0) {
    failure = write_failure(written.error);
  } else if (written.count < bytes.size()) {
    failure = err::kDiskFull;
  }
  if (failure == 0) return;
  // The name outlives the channel: the failure holds a copy of it.
  FileName file(channel.full_path);
  if (failure == err::kDiskFull) channels_[channel.number].reset();
  throw Failure{{failure, site, file, written.error}};
}

int ByteSource::take(Site site) {
  return channel_->take(site);
}

void ByteSource::give_back() {
  channel_->give_back();
}

std::string_view ByteSource::file() const {
  return channel_->full_path;
}

}  // namespace veldrano
