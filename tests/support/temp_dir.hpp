#pragma once
// A fresh temporary directory, entered for the test's lifetime and removed afterwards.

#include <filesystem>
#include <string>
#include <string_view>

namespace veldrano::testing {

class TempDir {
 public:
  TempDir();   // creates the directory and makes it the working directory
  ~TempDir();  // goes back and removes it with everything in it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// Whole-file helpers for fixtures.
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace veldrano::testing
