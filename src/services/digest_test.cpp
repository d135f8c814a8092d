#include "services/digest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace veldrano {
namespace {

Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.add(bytes);
  return hash.finish();
}

// Lower-case hexadecimal, as the test vectors are written.
std::string hex(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The published test vectors, and the same bytes fed in pieces that straddle the blocks.
TEST(Sha256, GivesThePublishedDigests) {
  const struct {
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(sha256(c.bytes)), c.digest) << c.bytes.size();
    for (std::size_t piece : {1u, 55u, 63u, 64u, 65u}) {
      Sha256 hash;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        hash.add(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(hex(hash.finish()), c.digest) << c.bytes.size() << " in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace veldrano
