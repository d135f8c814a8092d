#pragma once
// Plain models of the line reader and the field reader, written straight from their rules and
// without buffering, for the fuzz targets to compare the real readers against.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace veldrano::fuzz {

inline constexpr std::size_t kLongestText = 32766;

// The bytes of a file as the readers see them: 0x1A ends the data for good.
class ModelSource {
 public:
  static constexpr int kEnd = -1;
  explicit ModelSource(std::string_view bytes) : bytes_(bytes.substr(0, bytes.find('\x1A'))) {}
  bool at_end() const { return at_ == bytes_.size(); }
  int take() { return at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_++]) : kEnd; }
  void give_back() { --at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// One read: the text, or the failure number (5, 62).
struct ModelRead {
  std::string text;
  int failure = 0;
};

inline ModelRead model_line(ModelSource& source) {
  int c = source.take();
  if (c == ModelSource::kEnd) return {"", 62};
  ModelRead read;
  bool after_lf = false;  // the last byte taken into the line was an LF
  for (; c != ModelSource::kEnd; c = source.take()) {
    if (c == '\r' && !after_lf) {
      c = source.take();
      if (c != '\n' && c != ModelSource::kEnd) source.give_back();
      break;
    }
    after_lf = c == '\n';  // directly after: a dropped NUL between them counts
    if (c == '\0') continue;
    read.text += static_cast<char>(c);
    if (read.text.size() > kLongestText) return {"", 5};
  }
  return read;
}

inline ModelRead model_field(ModelSource& source) {
  int c;
  do c = source.take();
  while (c == ' ');
  if (c == ModelSource::kEnd) return {"", 62};
  ModelRead read;
  if (c == '"') {
    while ((c = source.take()) != ModelSource::kEnd && c != '"') {
      if (c == '\0') continue;
      read.text += static_cast<char>(c);
      if (read.text.size() > kLongestText) return {"", 5};
    }
    if (c == '"') {
      do c = source.take();
      while (c == ' ');
      if (c == '\r') {
        c = source.take();
        if (c != '\n' && c != ModelSource::kEnd) source.give_back();
      } else if (c != ',' && c != ModelSource::kEnd) {
        source.give_back();
      }
    }
    return read;
  }
  std::string collected;
  bool after_dropped_lf = false;
  for (; c != ModelSource::kEnd && c != ','; c = source.take()) {
    if (c == '\r') {
      if (after_dropped_lf) {
        after_dropped_lf = false;
        continue;
      }
      c = source.take();
      if (c != '\n' && c != ModelSource::kEnd) source.give_back();
      break;
    }
    if (c == '\n') {
      after_dropped_lf = true;
      continue;
    }
    after_dropped_lf = false;
    if (c == '\0') continue;
    collected += static_cast<char>(c);
    if (collected.size() > kLongestText) return {"", 5};
  }
  std::size_t start = collected.find_first_not_of(" \t\n");
  collected.erase(0, start == std::string::npos ? collected.size() : start);
  if (!collected.empty() && collected[0] == '"') {
    read.text = collected.substr(1, collected.find('"', 1) - 1);
  } else {
    std::size_t end = collected.find_last_not_of(' ');
    read.text = collected.substr(0, end == std::string::npos ? 0 : end + 1);
  }
  return read;
}

// Prints both sides of a difference and stops the fuzzer.
[[noreturn]] inline void differ(const char* what, std::string_view model, std::string_view real) {
  std::fprintf(stderr, "%s differs\n  model: %zu bytes\n  real:  %zu bytes\n", what, model.size(),
               real.size());
  auto show = [](const char* side, std::string_view text) {
    std::fprintf(stderr, "  %s:", side);
    for (unsigned char c : text.substr(0, 200)) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
  };
  show("model", model);
  show("real ", real);
  std::abort();
}

}  // namespace veldrano::fuzz
