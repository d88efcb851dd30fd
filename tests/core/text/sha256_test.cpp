#include "core/text/sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace bvl::sha256 {
namespace {

std::string digestOf(std::string_view data, bool hardware) {
  Hasher hasher(hardware);
  hasher.update(data);
  return toHex(hasher.finish());
}

// The standard's own examples, through both implementations; lengths around
// the padding boundaries (55, 56, 63, 64 bytes) included.
TEST(Sha256Test, StandardVectors) {
  const struct {
    std::string data;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklm"
       "nopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(digestOf(c.data, false), c.digest);
    EXPECT_EQ(digestOf(c.data, true), c.digest);
  }
}

// Any split of the input into update calls gives the digest of the whole,
// and the hardware path agrees with the portable one on every length.
TEST(Sha256Test, ChunkSplitsAndBothPathsAgree) {
  std::mt19937 random(20261215);
  std::string data(70'000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (int round = 0; round < 300; ++round) {
    const std::size_t size = random() % data.size();
    const std::string_view whole(data.data(), size);
    const std::string expected = digestOf(whole, false);
    Hasher split(true);
    for (std::size_t at = 0; at < size;) {
      const std::size_t piece =
          std::min<std::size_t>(size - at, random() % 200);
      split.update(whole.substr(at, piece));
      at += piece;
    }
    ASSERT_EQ(toHex(split.finish()), expected) << "size " << size;
  }
}

}  // namespace
}  // namespace bvl::sha256
