/*
 * Explains whether and why one entry of the working directory is hidden from the DOS view.
 * visibility_of judges the name first, then the file type, then the DOS name, and asks the view
 * itself only about an entry that passes all three. Both functions work on relative names, so
 * their answers depend on the current directory.
 */
#include "platform/entry_visibility.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "platform/dos_name.hpp"

namespace veldrano::platform {

Visibility visibility_of(DosView& dos, std::string_view real) {
  Visibility visibility;
  const std::string name(real);
  struct stat status;
  // A slash would let lstat look outside the working directory. This return, on any lstat failure
  // too, keeps the default kMissing.
  if (name.empty() || name.find('/') != std::string::npos || ::lstat(name.c_str(), &status) != 0) {
    return visibility;
  }
  if (name.rfind(".veldrano-", 0) == 0) {
    visibility.why = Unseen::kTemporary;
  } else if (name[0] == '.') {
    visibility.why = Unseen::kDotName;
  } else if (S_ISLNK(status.st_mode)) {
    visibility.why = Unseen::kSymlink;
  } else if (S_ISDIR(status.st_mode)) {
    visibility.why = Unseen::kDirectory;
  } else if (!S_ISREG(status.st_mode)) {
    visibility.why = Unseen::kNotRegular;
  } else if ((visibility.dos = dos_name_of(name)).empty()) {
    visibility.why = Unseen::kNotDosName;
  } else {
    // The view's own choice among the entries of one DOS name: the file it opens under it.
    Opened opened = dos.open_read("C:\\" + visibility.dos);
    struct stat chosen;
    // When no file was opened, chosen is never filled in, so is_chosen tests any before it reads
    // the fields.
    const bool any = opened.fd && ::fstat(opened.fd.get(), &chosen) == 0;
    auto is_chosen = [&](const struct stat& entry) {
      return any && chosen.st_dev == entry.st_dev && chosen.st_ino == entry.st_ino;
    };
    if (is_chosen(status)) {
      visibility.why = Unseen::kNone;
      return visibility;
    }
    visibility.why = Unseen::kCaseTwin;
    // The winner is the twin that is the chosen file: one look at each, however many there are.
    struct stat twin;
    // winner stays empty when the view opened nothing or no twin matches the file it opened.
    for (const std::string& other : entry_names()) {
      if (other != name && dos_name_of(other) == visibility.dos &&
          ::lstat(other.c_str(), &twin) == 0 && is_chosen(twin)) {
        visibility.winner = other;
        break;
      }
    }
  }
  return visibility;
}

std::vector<std::string> entry_names() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir("."), ::closedir);
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace veldrano::platform
