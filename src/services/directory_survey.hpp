#pragma once
// What the helpers, the run's log and its listing step ask of the working directory: the entries
// that look like tickets but that the run does not see, with why, a file's state and raw bytes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_view.hpp"
#include "services/run_log.hpp"

namespace veldrano {

// The entries whose real names match the DOS pattern (letters in any case) but that the run does
// not see, with why.
std::vector<UnseenEntry> unseen_entries(platform::DosView& dos, std::string_view pattern);
// Why the entry of one real name is not seen: "" when it is seen, none when there is no entry.
std::optional<std::string> why_unseen(platform::DosView& dos, std::string_view real);
// The state of the visible file of that name, or none when there is none.
std::optional<platform::FileState> file_state(platform::DosView& dos, std::string_view name);
// Reads a visible file from its start in pieces of a fixed size, handing each to take until take
// returns false or the file ends: the file's size as it was opened, or none when it cannot be
// read. The memory it needs does not grow with the file.
std::optional<std::size_t> read_in_pieces(platform::DosView& dos, std::string_view name,
                                          const std::function<bool(std::string_view)>& take);

}  // namespace veldrano
