#include "services/group_commit.hpp"

#include "services/system_errors.hpp"

namespace veldrano {

GroupCommit::GroupCommit(platform::DosView& dos, GroupLimits limits) : dos_(dos), limits_(limits) {
  dos_.set_lookup_hook([this](const platform::IndexedDirectory* directory, std::string_view dos) {
    before_lookup(directory, dos);
    return 0;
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

void GroupCommit::before_lookup(const platform::IndexedDirectory* directory, std::string_view dos) {
  // Raised from inside the view's lookup, before it has done anything.
  if (group_.concerns(directory, dos)) commit(Site::current());
}

void GroupCommit::commit(Site site) {
  platform::CommitFailure failure = group_.commit();
  if (!failure) return;
  // An input or a name that another program changed after its check stays as it is.
  const bool changed =
      failure.error == platform::kOtherFile || failure.error == platform::kFileChanged;
  raise_failure(changed ? err::kPermissionDenied : publish_failure(failure.error), site,
                failure.dos, changed ? 0 : failure.error);
}

}  // namespace veldrano
