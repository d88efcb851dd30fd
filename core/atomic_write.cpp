#include "core/atomic_write.h"

#include <string>

#include "core/file_hash.h"
#include "core/fs.h"

namespace bvl {
namespace {

// The folder that holds path, or empty when the text names none. A drive's
// root keeps its backslash: "C:" alone would mean the drive's current folder.
std::string parentOf(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator == std::string_view::npos) return {};
  std::string parent(path.substr(0, separator));
  if (parent.empty() || parent.back() == ':') {
    parent = std::string(path.substr(0, separator + 1));
  }
  return parent;
}

bool verified(std::string_view path, const std::string& expected) {
  auto hash = hashFile(path);
  return hash && hash->digest == expected;
}

}  // namespace

Result<void> atomicWrite(std::string_view dest, std::string_view data) {
  if (const std::string parent = parentOf(dest); !parent.empty()) {
    if (auto made = fs::createDirectories(parent); !made) return made;
  }
  const std::string path(dest);
  const std::string temp = path + std::string(kTempSuffix);
  const std::string old = path + std::string(kOldSuffix);

  // A leftover old file is not removed here: when the destination is
  // missing it may hold the only copy of the previous file.
  (void)fs::remove(temp);

  {
    auto file = fs::File::create(temp);
    if (!file) return std::unexpected(file.error());
    // On an early return the file's destructor closes it, ignoring errors.
    if (auto written = file->write(data); !written) return written;
    if (auto flushed = file->flush(); !flushed) return flushed;
    if (auto closed = file->close(); !closed) return closed;
  }

  const std::string expected = sha256Hex(data);
  if (!verified(temp, expected)) return fail("tmp hash 검증 실패");

  bool previous = false;
  if (auto found = fs::status(path); found) {
    previous = true;
  } else if (!fs::isNotExist(found.error())) {
    // Unknown is not "absent": the rename below would replace the file
    // without keeping a copy.
    return std::unexpected(found.error());
  } else if (auto stranded = fs::status(old);
             stranded && stranded->kind == fs::FileKind::Regular) {
    // An earlier write failed after moving the previous file aside and could
    // not put it back; restore it so it is kept or replaced like any other.
    if (auto back = fs::rename(old, path); !back) return back;
    previous = true;
  }

  if (previous) {
    (void)fs::remove(old);
    if (auto aside = fs::rename(path, old); !aside) return aside;
  }

  if (auto placed = fs::rename(temp, path); !placed) {
    if (previous) (void)fs::rename(old, path);
    return placed;
  }

  if (!verified(path, expected)) {
    if (previous) {
      (void)fs::remove(path);
      (void)fs::rename(old, path);
    }
    return fail("최종 hash 검증 실패");
  }

  if (previous) (void)fs::remove(old);
  return {};
}

Result<void> ApplyPlan(const InstallPlan& plan) {
  for (const WriteOp& op : plan.Writes) {
    if (auto written = atomicWrite(op.Dest, op.Data); !written) {
      return std::unexpected(
          errorf("%s 쓰기 실패: %w", {op.Rel, written.error()}));
    }
  }
  return {};
}

}  // namespace bvl
