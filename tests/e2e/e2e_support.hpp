#pragma once
// What the end-to-end tests share: an inbound in a temporary directory, the run, the folder.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"

namespace veldrano::testing {

// Lines joined with CR LF after each.
inline std::string crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Every file of a directory with its bytes, but the lock file every run leaves.
inline std::map<std::string, std::string> folder(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.path().filename() != ".veldrano.lock")
      files[entry.path().filename().string()] = read_file(entry.path());
  }
  return files;
}

inline std::map<std::string, std::string> tickets(const std::filesystem::path& dir) {
  auto files = folder(dir);
  files.erase("TICINFO.DAT");
  files.erase("veldrano.dat");
  return files;
}

inline std::string announcement(const std::string& name) {
  std::string tail = name.size() > 10 ? name.substr(name.size() - 10) : name;
  return ">-----> Processing " + name + " <----->  as PC" + tail + " <------<\r\n";
}

class Inbound : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) {
    write_file(dir_.path() / name, bytes);
  }
  RunResult run(const RunOptions& options = {}) {
    return run_veldrano(dir_.path().string(), options);
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  TempDir dir_;
};

}  // namespace veldrano::testing
