#include "platform/set_aside_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_context.hpp"

namespace veldrano::platform {

namespace {

std::string cannot_open(const std::string& path, int error) {
  struct stat status;
  if (error != ENOTDIR && error != ELOOP) return error_text(error);
  // A link in the last component fails as one that is not a directory (with O_DIRECTORY).
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
    return "it is a symbolic link; name the directory itself";
  return "it is not a directory";
}

// What keeps the run from moving tickets into the directory, or from trusting it to keep them.
std::string unfit(const struct stat& directory, const struct stat& inbound) {
  if (directory.st_dev == inbound.st_dev && directory.st_ino == inbound.st_ino)
    return "it is the inbound itself, where a ticket moved would be listed again; name another";
  if (directory.st_dev != inbound.st_dev)
    return "it is on another file system than the inbound; name one on the inbound's";
  if (directory.st_uid != ::geteuid() && directory.st_uid != inbound.st_uid) {
    return "it belongs to " + user_name(directory.st_uid) + ", neither to this user nor to the " +
           "inbound's owner (" + user_name(inbound.st_uid) + "); give it to one of them";
  }
  if (directory.st_mode & S_IWOTH)
    return "others may write it; take that away (chmod o-w) or name another";
  const bool group_may_write = directory.st_gid == inbound.st_gid && (inbound.st_mode & S_IWGRP);
  if ((directory.st_mode & S_IWGRP) && !group_may_write) {
    return "its group (" + group_name(directory.st_gid) + ") may write it but not the " +
           "inbound; take that away (chmod g-w) or name another";
  }
  return {};
}

}  // namespace

SetAsideDirectory open_set_aside_directory(const std::string& path) {
  struct stat inbound;
  if (::stat(".", &inbound) != 0) return {{}, error_text(errno)};
  // Made writable by no one the checks below would refuse.
  const bool made = ::mkdir(path.c_str(), inbound.st_mode & S_IWGRP ? 0775 : 0755) == 0;
  if (!made && errno != EEXIST) return {{}, "it cannot be made: " + error_text(errno)};
  SetAsideDirectory opened{
      UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), {}};
  struct stat directory;
  if (!opened.fd) {
    opened.problem = cannot_open(path, errno);
  } else if (::fstat(opened.fd.get(), &directory) != 0) {
    opened.problem = error_text(errno);
  } else {
    opened.problem = unfit(directory, inbound);
  }
  if (opened.problem.empty()) return opened;
  opened.fd.reset();
  if (made) ::rmdir(path.c_str());
  return opened;
}

}  // namespace veldrano::platform
