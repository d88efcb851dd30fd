#include <windows.h>

#include "core/file_hash.h"
// <windows.h> first: the CNG header needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/fs.h"
#include "core/handle_win32.h"
#include "core/text/ascii.h"
#include "core/text/sha256.h"

namespace bvl {
namespace {

thread_local const std::atomic<bool>* tStop = nullptr;

bool stopRequested() {
  return tStop != nullptr && tStop->load(std::memory_order_relaxed);
}

std::string statusText(NTSTATUS status) {
  std::string text = "SHA-256 (CNG status 0x";
  ascii::appendHex(text, static_cast<std::uint32_t>(status), 8,
                   ascii::kUpperHexDigits);
  text += ')';
  return text;
}

// The provider is opened once and shared: opening it is the costly step,
// and CNG allows hashes of one provider on several threads at once.
Result<BCRYPT_ALG_HANDLE> sha256Provider() {
  struct Provider {
    UniqueAlgorithm handle;
    NTSTATUS status = 0;
  };
  static const Provider provider = [] {
    Provider opened;
    opened.status = BCryptOpenAlgorithmProvider(
        opened.handle.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(opened.status)) opened.handle.release();
    return opened;
  }();
  if (!provider.handle) return fail(statusText(provider.status));
  return provider.handle.get();
}

class Sha256 {
 public:
  static Result<Sha256> start() {
    auto provider = sha256Provider();
    if (!provider) return fail(provider.error());
    UniqueHash hash;
    const NTSTATUS status =
        BCryptCreateHash(*provider, hash.put(), nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
      // A failed call leaves nothing to destroy, whatever it wrote.
      hash.release();
      return fail(statusText(status));
    }
    return Sha256(std::move(hash));
  }

  Result<void> update(std::string_view data) {
    while (!data.empty()) {
      const ULONG chunk = static_cast<ULONG>(
          std::min<std::size_t>(data.size(), std::size_t{1} << 30));
      // CNG takes a non-const pointer but only reads the input.
      const NTSTATUS status = BCryptHashData(
          hash_.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
          chunk, 0);
      if (!BCRYPT_SUCCESS(status)) return fail(statusText(status));
      data.remove_prefix(chunk);
    }
    return {};
  }

  Result<std::string> finishHex() {
    sha256::Digest digest{};
    const NTSTATUS status = BCryptFinishHash(
        hash_.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return fail(statusText(status));
    return sha256::toHex(digest);
  }

 private:
  explicit Sha256(UniqueHash hash) : hash_(std::move(hash)) {}
  UniqueHash hash_;
};

// The CPU's SHA extensions where the CPU has them, many times faster than
// the system's provider (under Wine above all); the provider otherwise.
class AnySha256 {
 public:
  static Result<AnySha256> start(bool useSystem) {
    AnySha256 hasher;
    if (!useSystem) {
      hasher.cpu_.emplace(true);
      return hasher;
    }
    auto system = Sha256::start();
    if (!system) return fail(system.error());
    hasher.system_.emplace(std::move(*system));
    return hasher;
  }

  Result<void> update(std::string_view data) {
    if (cpu_) {
      cpu_->update(data);
      return {};
    }
    return system_->update(data);
  }

  Result<std::string> finishHex() {
    if (cpu_) return sha256::toHex(cpu_->finish());
    return system_->finishHex();
  }

 private:
  std::optional<sha256::Hasher> cpu_;
  std::optional<Sha256> system_;
};

bool systemOnly() { return !sha256::hardwareAvailable(); }

}  // namespace

HashStopScope::HashStopScope(const std::atomic<bool>& stop) : previous_(tStop) {
  tStop = &stop;
}

HashStopScope::~HashStopScope() { tStop = previous_; }

namespace {

// Kept per thread: a fresh buffer of this size costs new pages on every
// file (under Wine, and on virtual machines whose page faults are dear), and
// stays in the cache when reused.
std::vector<char>& chunkBuffer() {
  thread_local std::vector<char> buffer(kHashChunkBytes);
  return buffer;
}

// Streams an open file through SHA-256 from where it stands, handing each
// piece to sink as well.
template <class Sink>
Result<FileHash> hashOpen(fs::File& file, const Sink& sink) {
  auto sha = AnySha256::start(systemOnly());
  if (!sha) return fail(sha.error());
  std::vector<char>& buffer = chunkBuffer();
  FileHash result;
  for (;;) {
    if (stopRequested()) return fail("hashing stopped");
    auto got = file.read(buffer.data(), buffer.size());
    if (!got) return fail(got.error());
    const std::string_view piece(buffer.data(), *got);
    if (auto fed = sha->update(piece); !fed) return fail(fed.error());
    if (auto sunk = sink(piece); !sunk) return fail(sunk.error());
    result.size += static_cast<std::int64_t>(*got);
    // A short read happens only at the end of the file.
    if (*got < buffer.size()) break;
  }
  auto digest = sha->finishHex();
  if (!digest) return fail(digest.error());
  result.digest = std::move(*digest);
  return result;
}

Result<FileHash> hashOpen(fs::File& file) {
  return hashOpen(file, [](std::string_view) { return Result<void>(); });
}

}  // namespace

Result<FileHash> hashFile(std::string_view path) {
  if (auto planned = fs::faults::check(fs::faults::Op::Hash); !planned) {
    return fail(planned.error());
  }
  auto file = fs::File::openRead(path);
  if (!file) return fail(file.error());
  // Only read from, so an error on closing changes nothing; the file's
  // destructor closes it.
  return hashOpen(*file);
}

Result<FileHash> hashOpenFile(fs::File& file) {
  if (auto planned = fs::faults::check(fs::faults::Op::Hash); !planned) {
    return fail(planned.error());
  }
  return hashOpen(file);
}

Result<FileHash> copyHashed(fs::File& source, fs::File& dest) {
  if (auto planned = fs::faults::check(fs::faults::Op::Copy); !planned) {
    return fail(planned.error());
  }
  return hashOpen(source, [&](std::string_view piece) -> Result<void> {
    if (piece.empty()) return {};
    return dest.write(piece);
  });
}

Result<bool> removeIfHolds(std::string_view path,
                           const std::vector<std::string>& accepted) {
  auto file = fs::File::openToRemove(path);
  if (!file) return fail(file.error());
  auto hash = hashOpenFile(*file);
  if (!hash) return fail(hash.error());
  if (std::ranges::find(accepted, hash->digest) == accepted.end()) {
    return false;
  }
  if (auto marked = file->markRemoved(); !marked) return fail(marked.error());
  // The removal happens as the handle closes.
  if (auto closed = file->close(); !closed) return fail(closed.error());
  return true;
}

// CNG does not fail on a working system; should it, the empty text matches
// no digest, so every comparison with it fails safe.
std::string sha256Hex(std::string_view data) {
  auto sha = AnySha256::start(systemOnly());
  if (!sha || !sha->update(data)) return {};
  return sha->finishHex().value_or(std::string());
}

std::string sha256HexBySystem(std::string_view data) {
  auto sha = Sha256::start();
  if (!sha || !sha->update(data)) return {};
  return sha->finishHex().value_or(std::string());
}

}  // namespace bvl
