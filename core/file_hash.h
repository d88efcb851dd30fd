#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.h"
#include "core/text/error.h"

namespace bvl {

struct FileHash {
  std::string digest;  // SHA-256, 64 lower-case hexadecimal digits
  std::int64_t size = 0;
};

// The size of the pieces hashFile reads: large enough that the system calls
// cost little beside the hashing, small enough to stay in the cache.
inline constexpr std::size_t kHashChunkBytes = 256 * 1024;

// Streams the file through SHA-256 (the CPU's SHA extensions, or the
// system's CNG provider where the CPU has none) in kHashChunkBytes pieces. On
// failure, the file system's error unchanged. Fails between two chunks once the
// stop flag of this thread is set.
Result<FileHash> hashFile(std::string_view path);

// The same for a file already open, from where it stands; checked as a
// hash by the file-system seam.
Result<FileHash> hashOpenFile(fs::File& file);

// Copies the rest of source into dest in kHashChunkBytes pieces and returns
// the digest and size of exactly the bytes copied: the copy and the hash of
// what it copied take one reading. Checked as a copy by the file-system seam;
// dest is neither flushed nor closed.
Result<FileHash> copyHashed(fs::File& source, fs::File& dest);

// Removes the file at path only while it holds one of the accepted digests:
// hashed and removed through one handle that nobody else may write through,
// rename or delete meanwhile, so bytes another program writes at any moment
// are never the ones removed. False when the file holds something else; it
// is then left as it is.
Result<bool> removeIfHolds(std::string_view path,
                           const std::vector<std::string>& accepted);

// Makes hashFile on the constructing thread watch stop for as long as the
// scope lives, so that work that only reads can be left at the next chunk.
// Work that writes never sets one: a verification cut short would turn a
// good write into a failed one.
class HashStopScope {
 public:
  explicit HashStopScope(const std::atomic<bool>& stop);
  HashStopScope(const HashStopScope&) = delete;
  HashStopScope& operator=(const HashStopScope&) = delete;
  ~HashStopScope();

 private:
  const std::atomic<bool>* previous_;
};
// The same digest of bytes in memory.
std::string sha256Hex(std::string_view data);
// Always through the system's CNG provider: the reference the program's own
// implementation is checked against.
std::string sha256HexBySystem(std::string_view data);

}  // namespace bvl
