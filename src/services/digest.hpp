#pragma once
// SHA-256 of a file's bytes: what the memory of tickets handed on knows a ticket by. A digest
// that another file could be made to share would let a crafted ticket pass for one handed on and
// be removed, so the hash is a cryptographic one.

#include <array>
#include <cstdint>
#include <string_view>

namespace veldrano {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  Digest finish();

 private:
  void block(const std::uint8_t* data);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace veldrano
