// SHA-256 in the program itself, for the CPUs that have the SHA extensions:
// the system's provider runs at a fraction of their speed, and an install
// hashes every byte it moves several times. Elsewhere a plain portable
// implementation serves (native builds); the Windows build falls back to the
// system's provider instead.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace bvl::sha256 {

using Digest = std::array<std::uint8_t, 32>;

// Whether this CPU has the SHA extensions (and the SSE4.1 they rely on).
bool hardwareAvailable();

class Hasher {
 public:
  // useHardware is honoured only where hardwareAvailable() holds.
  explicit Hasher(bool useHardware = hardwareAvailable());
  void update(std::string_view data);
  Digest finish();

 private:
  void blocks(const std::uint8_t* data, std::size_t count);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t totalBytes_ = 0;
  bool hardware_;
};

// 64 lower-case hexadecimal digits, high half of each byte first.
std::string toHex(const Digest& digest);

}  // namespace bvl::sha256
