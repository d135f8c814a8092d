#pragma once
// What the helpers, the run's log and its listing step ask of the working directory: the entries
// that look like tickets but that the run does not see, with why, a file's state and raw bytes.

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
// The raw bytes of a visible file, or none when it cannot be read.
std::optional<std::string> file_bytes(platform::DosView& dos, std::string_view name);

}  // namespace veldrano
