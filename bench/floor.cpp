// The file work of a conversion run and nothing else, as the yardstick for the whole-run
// benchmark: list the working directory for PS*.TIC names, then for each ticket read it whole,
// write the same bytes under its PC name and delete the input. Names match without regard to
// case; the copy is created under the upper-cased name.
//   floor            the plain floor: no flush at all
//   floor --durable  the durable floor: the copy and then the directory flushed to disk (fsync)
//                    before the input goes, as a durable conversion of each ticket alone must

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& name) {
  std::fprintf(stderr, "floor: %s %s: %s\n", what, name.c_str(), std::strerror(errno));
  std::exit(1);
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](char c) { return upper(c); });
  return result;
}

bool is_ticket(std::string_view name) {
  if (name.size() < 6) return false;
  const std::string folded = upper(name);
  return folded.starts_with("PS") && folded.ends_with(".TIC");
}

// All names first, sorted as the listing is, so the loop never changes a directory it reads.
std::vector<std::string> list_tickets() {
  DIR* dir = opendir(".");
  if (dir == nullptr) fail("cannot open", ".");
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (is_ticket(entry->d_name)) names.emplace_back(entry->d_name);
    errno = 0;
  }
  if (errno != 0) fail("cannot read", ".");
  if (closedir(dir) != 0) fail("cannot close", ".");
  std::sort(names.begin(), names.end());
  return names;
}

void read_whole(const std::string& name, std::string& bytes) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", name);
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read", name);
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  if (close(fd) != 0) fail("cannot close", name);
}

void write_copy(const std::string& name, std::string_view bytes, bool sync) {
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("cannot create", name);
  while (!bytes.empty()) {
    const ssize_t put = write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write", name);
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  if (sync && fsync(fd) != 0) fail("cannot flush", name);
  if (close(fd) != 0) fail("cannot close", name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && mode != "--durable") {
    std::fprintf(stderr, "usage: floor [--durable]\n");
    return 2;
  }
  const bool durable = mode == "--durable";
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) fail("cannot open", ".");
  std::string bytes;
  for (const std::string& name : list_tickets()) {
    read_whole(name, bytes);
    write_copy("PC" + upper(std::string_view(name).substr(2)), bytes, durable);
    if (durable && fsync(directory) != 0) fail("cannot flush", ".");
    if (unlink(name.c_str()) != 0) fail("cannot delete", name);
  }
  return 0;
}
