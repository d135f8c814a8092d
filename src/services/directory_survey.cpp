#include "services/directory_survey.hpp"

#include "platform/dos_name.hpp"
#include "platform/entry_visibility.hpp"
#include "platform/file_io.hpp"
#include "services/path_names.hpp"
#include "services/sites.hpp"
#include "services/text.hpp"

namespace veldrano {

namespace {

// Gives the same empty text for a seen entry and a missing one, so a caller that must tell them
// apart checks for kMissing first, as why_unseen does.
std::string reason_for(const platform::Visibility& visibility) {
  using Unseen = platform::Unseen;
  switch (visibility.why) {
    case Unseen::kNone:
    case Unseen::kMissing:
      return {};
    case Unseen::kTemporary:
      return "a hidden temporary file (a run writes its files under such a name first)";
    case Unseen::kDotName:
      return "its name begins with a dot, so it is hidden";
    case Unseen::kSymlink:
      return "a symbolic link, which the run never follows: put the file itself here";
    case Unseen::kDirectory:
      return "a directory, not a file";
    case Unseen::kNotRegular:
      return "not a regular file (a device, pipe or socket)";
    case Unseen::kNotDosName:
      return "not a DOS name (at most 8 characters, a dot and 3, none of \\/:*?\"<>|+,;=[]): "
             "rename it";
    case Unseen::kCaseTwin:
      return "hidden by its case twin " +
             (visibility.winner.empty() ? std::string("of the same DOS name") : visibility.winner) +
             " (both are " + visibility.dos + " to the run): rename one of them";
  }
  return {};
}

}  // namespace

std::vector<UnseenEntry> unseen_entries(platform::DosView& dos, std::string_view pattern) {
  std::vector<UnseenEntry> unseen;
  for (const std::string& real : platform::entry_names()) {
    if (!platform::matches_dos_pattern(upper(real, sites::kSurveyUpper), pattern)) continue;
    std::string why = reason_for(platform::visibility_of(dos, real));
    if (!why.empty()) unseen.push_back({real, std::move(why)});
  }
  return unseen;
}

std::optional<std::string> why_unseen(platform::DosView& dos, std::string_view real) {
  platform::Visibility visibility = platform::visibility_of(dos, real);
  if (visibility.why == platform::Unseen::kMissing) return std::nullopt;
  return reason_for(visibility);
}

std::optional<platform::FileState> file_state(platform::DosView& dos, std::string_view name) {
  platform::DosView::Stated stated = dos.state(full_name(name, sites::kSurveyName).path);
  if (stated.error != 0) return std::nullopt;
  return stated.state;
}

std::optional<std::size_t> read_in_pieces(platform::DosView& dos, std::string_view name,
                                          const std::function<bool(std::string_view)>& take) {
  platform::NameRulesResult rules =
      platform::apply_name_rules(name, kProgramDrive, kProgramDirectory);
  if (rules.error != platform::NameError::kNone || rules.wildcard) return std::nullopt;
  platform::Opened opened = dos.open_read(rules.path);
  if (opened.error != 0) return std::nullopt;
  std::vector<char> piece(64 * 1024);
  for (;;) {
    platform::Transfer read = platform::read_some(opened.fd.get(), piece.data(), piece.size());
    if (read.error != 0) return std::nullopt;
    if (read.count == 0 || !take({piece.data(), read.count}))
      return static_cast<std::size_t>(opened.state.size);
  }
}

}  // namespace veldrano
