/*
 * Tests sha256Hex against fixed vectors and against sha256HexBySystem, then tests hashFile on
 * files sized around kHashChunkBytes, on missing paths and folders, under planned failures from
 * fs::faults, and under a HashStopScope flag. The HashFileTest fixture writes each file into a
 * fresh temporary folder. It resets planned failures before and after every test, so one test's
 * plan cannot reach the next. After hashing, nothingHolds opens the file exclusively to confirm
 * that hashFile left no handle open, whether the hash succeeded or failed.
 */
#include "core/file_hash.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "core/fs.h"
#include "core/win_text.h"
#include "tests/support/temp_folder.h"

namespace bvl {
namespace {

// Expected hex digest of the empty input. It is also the digest the chunk test expects for an
// empty file.
constexpr char kEmptyDigest[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Expected hex digest of one million 'a' bytes, shared by the vector test and the whole-file test.
constexpr char kMillionADigest[] =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(Sha256HexTest, KnownVectors) {
  struct Case {
    std::string input;
    std::string digest;
  };
  const Case cases[] = {
      {"", kEmptyDigest},
      {"abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), kMillionADigest},
  };
  for (const auto& c : cases) {
    // Only the first 16 bytes go into the trace, so the million-byte case does not flood a failure
    // message.
    SCOPED_TRACE(c.input.substr(0, 16));
    // Both implementations are checked against the same fixed digest, so an error shows up in
    // whichever one is wrong.
    EXPECT_EQ(sha256Hex(c.input), c.digest);
    EXPECT_EQ(sha256HexBySystem(c.input), c.digest);
  }
}

// Whichever implementation serves, it agrees with the system's provider on
// every length.
TEST(Sha256HexTest, AgreesWithTheSystemsProvider) {
  // A fixed seed makes the bytes and the piece lengths the same on every run, so a failing length
  // can be reproduced.
  std::mt19937 random(20261215);
  std::string data(300'000, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (int round = 0; round < 200; ++round) {
    // Each piece is a prefix of data whose length is random() % 300000, so it ranges from 0 to
    // 299999 bytes.
    const std::string_view piece(data.data(), random() % data.size());
    // The assertion stops at the first mismatch and prints the length that caused it.
    ASSERT_EQ(sha256Hex(piece), sha256HexBySystem(piece)) << piece.size();
  }
}

class HashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::faults::reset();
    dir_ = folder_.root();
  }

  void TearDown() override { fs::faults::reset(); }

  // Writing to a name that already exists replaces its content. The loop below relies on this to
  // reuse "data.bin" for every size.
  std::string put(std::string_view name, std::string_view content) {
    const std::string path = dir_ + "\\" + std::string(name);
    EXPECT_TRUE(fs::writeFile(path, content));
    return path;
  }

  // True when no handle to the file is left open: an exclusive open fails
  // while any other handle exists.
  static bool nothingHolds(const std::string& path) {
    // Share mode 0 asks for exclusive access, so the open fails while any other handle exists. It
    // also returns false when the file is missing.
    const HANDLE handle = CreateFileW(toWide(path).c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }

  // Declared before dir_, so the folder exists before SetUp copies its root.
  test::TempFolder folder_{"bvl_hash_test"};
  std::string dir_;
};

TEST_F(HashFileTest, MatchesTheDigestOfTheBytesAcrossChunkBoundaries) {
  constexpr std::size_t kChunk = kHashChunkBytes;
  // The sizes cover empty, one byte, one short of a chunk, exactly one chunk, one over, and three
  // full chunks plus a 17-byte tail.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1,
                                 kChunk, kChunk + 1, 3 * kChunk + 17}) {
    SCOPED_TRACE(size);
    std::string data(size, '\0');
    // Bytes follow i * 31 + i / 97 cut to a char, so the content is not uniform and bytes from the
    // wrong offset change the digest.
    for (std::size_t i = 0; i < size; ++i) data[i] = char(i * 31 + i / 97);
    const std::string path = put("data.bin", data);
    auto hash = hashFile(path);
    ASSERT_TRUE(hash) << hash.error().message();
    EXPECT_EQ(hash->digest, sha256HexBySystem(data));
    EXPECT_EQ(hash->size, std::int64_t(size));
  }
  // value() throws if hashing the empty file fails, which fails the test.
  EXPECT_EQ(hashFile(put("empty", "")).value().digest, kEmptyDigest);
}

TEST_F(HashFileTest, MillionAFileHasTheKnownDigest) {
  // Not a whole number of chunks.
  const std::string path = put("a.txt", std::string(1'000'000, 'a'));
  auto hash = hashFile(path);
  ASSERT_TRUE(hash) << hash.error().message();
  EXPECT_EQ(hash->digest, kMillionADigest);
  EXPECT_EQ(hash->size, 1'000'000);
  EXPECT_TRUE(nothingHolds(path));
}

TEST_F(HashFileTest, FileSystemErrorsComeBackUnchanged) {
  const std::string missing = dir_ + "\\missing.bin";
  // A missing file must come back as not-exist, with the message starting "open <path>: ".
  auto absent = hashFile(missing);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(fs::isNotExist(absent.error()));
  const std::string prefix = "open " + missing + ": ";
  EXPECT_EQ(absent.error().message().substr(0, prefix.size()), prefix);
  // A folder cannot be hashed as a file.
  EXPECT_FALSE(hashFile(dir_));

  const std::string path =
      put("big.bin", std::string(3 * kHashChunkBytes, 'x'));
  using fs::faults::Op;
  // The second read is the second chunk: the file is streamed.
  for (const auto& [op, nth] :
       {std::pair{Op::Hash, 1}, std::pair{Op::OpenRead, 1},
        std::pair{Op::Read, 2}}) {
    SCOPED_TRACE(static_cast<int>(op));
    // Each pair plans failure of the nth call of one kind. For Read with n = 2, the first chunk is
    // read and the second read fails.
    fs::faults::failAt(op, nth, Error("planned", 21));
    auto hash = hashFile(path);
    ASSERT_FALSE(hash);
    // The planned error must pass through hashFile unchanged, both its message and its code 21.
    EXPECT_EQ(hash.error().message(), "planned");
    EXPECT_EQ(hash.error().systemCode(), 21u);
    // Clearing the plan here means each pair is tested on its own.
    fs::faults::reset();
    EXPECT_TRUE(nothingHolds(path));
  }
}

// Work that only reads can be left at the next chunk; only the thread that
// set up the scope, and only while it lives, sees the flag.
TEST_F(HashFileTest, StopFlagEndsHashingOnlyOnItsThreadAndInItsScope) {
  const std::string path =
      put("big.bin", std::string(3 * kHashChunkBytes, 'x'));
  // The flag is atomic because the other thread below reads it while this one holds it.
  std::atomic<bool> stop{false};
  {
    // The scope ties the flag to this thread until the closing brace.
    const HashStopScope scope(stop);
    EXPECT_TRUE(hashFile(path)) << "a clear flag stops nothing";
    stop = true;
    // The file holds three chunks, so with the flag set hashing stops before it finishes and
    // reports failure.
    EXPECT_FALSE(hashFile(path));
    EXPECT_TRUE(nothingHolds(path));
    bool otherThreadHashed = false;
    // The other thread was never given the scope, so it hashes the whole file even though the flag
    // is set.
    std::thread other([&] { otherThreadHashed = hashFile(path).has_value(); });
    other.join();
    EXPECT_TRUE(otherThreadHashed);
  }
  EXPECT_TRUE(hashFile(path)) << "the scope has ended";
}

}  // namespace
}  // namespace bvl
