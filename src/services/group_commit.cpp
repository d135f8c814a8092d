#include "services/group_commit.hpp"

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

void GroupCommit::reached(CommitPoint, Site site) {
  // Every point needs each step done: what follows it sees the directory or relies on it.
  commit(site);
}

int GroupCommit::before_lookup(const platform::IndexedDirectory* directory, std::string_view dos) {
  return group_.concerns(directory, dos) ? group_.commit() : 0;
}

void GroupCommit::commit(Site site) {
  if (int error = group_.commit(); error != 0)
    raise_failure(publish_failure(error), site, {}, error);
}

}  // namespace veldrano
