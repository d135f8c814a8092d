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

// The outcome of a delete or replace of a file that was read; raises any other refusal.
ReadName read_name_outcome(int error, int (*failure)(int), Site site, std::string_view path) {
  if (error == platform::kOtherFile) return ReadName::kOther;
  if (error == platform::kFileChanged) return ReadName::kChanged;
  if (error != 0) raise_failure(failure(error), site, path, error);
  return ReadName::kDone;
}

// The full path name of a name given to rename: no wildcard, not open on a channel.
std::string rename_operand(const OpenFiles& open_files, std::string_view name, Site site) {
  FullName full = full_name(name, site);
  if (full.wildcard) raise_failure(err::kBadFileName, site);
  if (open_files.is_open_on(full.path)) raise_failure(err::kFileAlreadyOpen, site, full.path);
  return std::move(full.path);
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

void delete_files(const OpenFiles& open_files, platform::DosView& dos, std::string_view name,
                  Site site) {
  FullName pattern = full_name(name, site);
  platform::Found found = dos.find(pattern.path);
  if (found.error != 0) {
    int hardware = hardware_failure(found.error);
    raise_failure(hardware != 0 ? hardware : err::kFileNotFound, site, pattern.path, found.error);
  }
  if (found.names.empty()) raise_failure(err::kFileNotFound, site, pattern.path);

  std::string path = pattern.path.substr(0, pattern.path.find_last_of("\\/") + 1);
  const std::size_t directory_length = path.size();
  for (const std::string& entry : found.names) {
    path.resize(directory_length);
    path += entry;
    if (open_files.is_open_on(path)) raise_failure(err::kFileAlreadyOpen, site, path);
    if (int error = dos.remove(path)) raise_failure(delete_failure(error), site, path, error);
  }
}

ReadName aim_input(const OpenFiles& open_files, platform::DosView& dos, platform::GroupedCopy& copy,
                   std::string_view name, platform::InputFate fate, const platform::FileState& read,
                   Site site) {
  const bool put_back = fate == platform::InputFate::kPutBack;
  std::string path;
  if (put_back) {
    path = rename_operand(open_files, name, site);
  } else {
    FullName full = full_name(name, site);
    if (full.wildcard) raise_failure(err::kBadFileName, site);
    if (open_files.is_open_on(full.path)) raise_failure(err::kFileAlreadyOpen, site, full.path);
    path = std::move(full.path);
  }
  int error = dos.aim_input(copy, path, fate, read);
  // A read-only name refuses a rename onto it as its delete would.
  auto failure = !put_back || error == EACCES ? delete_failure : rename_failure;
  return read_name_outcome(error, failure, site, path);
}

void rename_file(const OpenFiles& open_files, platform::DosView& dos, std::string_view existing,
                 std::string_view new_name, Site site) {
  std::string to = rename_operand(open_files, new_name, site);
  std::string from = rename_operand(open_files, existing, site);
  if (int error = dos.rename(from, to)) {
    // A taken new name is the file the failure concerns; otherwise the existing one.
    raise_failure(rename_failure(error), site, error == EEXIST ? to : from, error);
  }
}

}  // namespace veldrano
