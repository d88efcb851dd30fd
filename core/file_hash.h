#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace bvl {

struct FileHash {
  std::string digest;  // SHA-256, 64 lower-case hexadecimal digits
  std::int64_t size = 0;
};

// Streams the file through SHA-256 (the system's CNG provider) in fixed-size
// chunks. On failure, the file system's error unchanged.
Result<FileHash> hashFile(std::string_view path);
// The same digest of bytes in memory.
std::string sha256Hex(std::string_view data);

}  // namespace bvl
