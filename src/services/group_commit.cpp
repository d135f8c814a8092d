#include "services/group_commit.hpp"

#include <utility>

#include "services/system_errors.hpp"

namespace veldrano {

GroupCommit::GroupCommit(platform::DosView& dos, GroupLimits limits) : dos_(dos), limits_(limits) {
  dos_.set_lookup_hook([this](const platform::IndexedDirectory* directory, std::string_view dos) {
    return before_lookup(directory, dos);
  });
}

GroupCommit::~GroupCommit() {
  dos_.set_lookup_hook({});
}

void GroupCommit::make_room(Site site) {
  if (group_.empty()) return;
  if (group_.size() >= limits_.copies ||
      std::chrono::steady_clock::now() - group_.started() >= limits_.age) {
    commit(site);
  }
}

void GroupCommit::commit_waiting(Site site) {
  commit(site);
}

std::optional<platform::CopyMemory::Handed> GroupCommit::handed_on(const platform::Digest& digest,
                                                                   Site site) {
  if (group_.remembers(digest)) commit(site);
  platform::CopyMemory& memory = *group_.memory();
  int error = 0;
  std::optional<platform::CopyMemory::Handed> handed = memory.find(digest, error);
  if (error != 0) raise_failure(read_failure(error), site, memory.path(), error);
  return handed;
}

int GroupCommit::before_lookup(const platform::IndexedDirectory* directory, std::string_view dos) {
  if (!group_.concerns(directory, dos)) return 0;
  // A failed step is the lookup's own failure, raised by its caller where the lookup was asked
  // for (a name another program changed after its check as 70).
  return commit_group().error;
}

void GroupCommit::after_waiting_copies(std::function<void()> told) {
  if (group_.empty()) return told();
  after_group_.push_back(std::move(told));
}

platform::CommitFailure GroupCommit::commit_group() {
  platform::CommitFailure failure = group_.commit();
  for (std::function<void()>& told : std::exchange(after_group_, {})) told();
  return failure;
}

void GroupCommit::commit(Site site) {
  platform::CommitFailure failure = commit_group();
  if (!failure) return;
  // An input or a name that another program changed after its check stays as it is (70).
  raise_failure(publish_failure(failure.error), site, failure.dos, carried_error(failure.error));
}

}  // namespace veldrano
