#include "services/path_names.hpp"

#include <cerrno>
#include <string>
#include <utility>

#include "platform/dos_name.hpp"
#include "services/system_errors.hpp"

namespace veldrano {

namespace {

int name_failure(platform::NameError error) {
  return error == platform::NameError::kNoSuchDrive ? err::kDeviceUnavailable : err::kBadFileName;
}

}  // namespace

FullName full_name(std::string_view name, Site site) {
  platform::NameRulesResult result =
      platform::apply_name_rules(name, kProgramDrive, kProgramDirectory);
  if (result.error != platform::NameError::kNone) {
    raise_failure(name_failure(result.error), site, name);
  }
  return {std::move(result.path), result.wildcard};
}

FullName file_operand(const OpenFiles& open_files, std::string_view name, Site site) {
  FullName full = full_name(name, site);
  if (full.wildcard) raise_failure(err::kBadFileName, site);
  // Open channels are matched by full path, so the name must be completed first.
  if (open_files.is_open_on(full.path)) raise_failure(err::kFileAlreadyOpen, site, full.path);
  return full;
}

ReadName aim_input(const OpenFiles& open_files, platform::DosView& dos, platform::GroupedCopy& copy,
                   std::string_view name, platform::InputFate fate, const platform::FileState& read,
                   Site site) {
  const std::string path = file_operand(open_files, name, site).path;
  int error = dos.aim_input(copy, path, fate, read);
  if (error == platform::kOtherFile) return ReadName::kOther;
  if (error == platform::kFileChanged) return ReadName::kChanged;
  if (error != 0) raise_failure(input_step_failure(fate, error), site, path, carried_error(error));
  return ReadName::kDone;
}

// For a put-back, EACCES maps through delete_failure, ENOENT through rename_failure.
int input_step_failure(platform::InputFate fate, int error) {
  // A read-only name refuses a rename onto it as its delete would.
  return fate == platform::InputFate::kDelete || error == EACCES ? delete_failure(error)
                                                                 : rename_failure(error);
}

}  // namespace veldrano
