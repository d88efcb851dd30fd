#include "core/atomic_write.h"

#include <algorithm>
#include <string>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/path_rules.h"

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

bool allows(const Accounted& accounted, std::string_view state) {
  return std::ranges::find(accounted, state) != accounted.end();
}

std::unexpected<Error> notReplaced(std::string_view path) {
  return fail(errorf("다른 프로그램이 변경한 파일이라 덮어쓰지 않았습니다: %s",
                     {path}));
}

std::unexpected<Error> notRemoved(std::string_view path) {
  return fail(errorf("다른 프로그램이 변경한 파일이라 삭제하지 않았습니다: %s",
                     {path}));
}

// A new temporary file holding data, on the disk and closed. Whatever
// stood at its name before is a leftover of an interrupted write.
Result<void> writeTemp(const std::string& temp, std::string_view data) {
  (void)fs::remove(temp);
  auto file = fs::File::createNew(temp);
  if (!file) return fail(file.error());
  return fs::writeFlushedAndClose(*file, data);
}

// Whether anything stands at path. Unknown is not "absent": the rename that
// follows would replace the file without keeping a copy.
Result<bool> exists(const std::string& path) {
  const auto found = fs::status(path);
  if (found) return true;
  if (!fs::isNotExist(found.error())) return fail(found.error());
  return false;
}

// Moves the file at path aside to old, keeping it only when its bytes are
// accounted for.
Result<void> setAside(const std::string& path, const std::string& old,
                      const std::string& temp, const Accounted& accounted) {
  // A set-aside file beside an existing one is stale: the existing one is
  // the current content.
  (void)fs::remove(old);
  if (auto aside = fs::rename(path, old); !aside) return fail(aside.error());
  // Checked after the move rather than before: no program can change the
  // file by its name between the check and the rename. Bytes that fail
  // the check go back untouched.
  const auto before = hashFile(old);
  if (!before || !allows(accounted, before->digest)) {
    (void)fs::renameNew(old, path);
    (void)fs::remove(temp);
    return notReplaced(path);
  }
  return {};
}

// Renames the temporary file to path, never over a file that appeared
// meanwhile: it is someone else's.
Result<void> place(const std::string& temp, const std::string& path,
                   const std::string& old, bool previous) {
  auto placed = fs::renameNew(temp, path);
  if (placed) return {};
  if (fs::linkStatus(path)) {
    // Another program put a file there meanwhile; the previous one stays
    // set aside beside it.
    (void)fs::remove(temp);
    return notReplaced(path);
  }
  if (previous) (void)fs::renameNew(old, path);
  return fail(placed.error());
}

// Reads the placed file back; the previous one comes back when the bytes
// are not what was written, and goes for good otherwise.
Result<void> keepIfVerified(const std::string& path, const std::string& old,
                            const std::string& expected, bool previous) {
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

}  // namespace

Accounted accountedFor(std::string_view recorded, std::string_view written) {
  Accounted accounted;
  if (!recorded.empty()) accounted.emplace_back(recorded);
  if (!written.empty() && written != recorded) accounted.emplace_back(written);
  return accounted;
}

Result<void> atomicWrite(std::string_view dest, std::string_view data,
                         const Accounted& accounted) {
  if (const std::string parent = parentOf(dest); !parent.empty()) {
    if (auto made = fs::createDirectories(parent); !made) {
      return fail(made.error());
    }
  }
  const std::string path(dest);
  const std::string temp = path + std::string(kTempSuffix);
  const std::string old = path + std::string(kOldSuffix);

  if (auto written = writeTemp(temp, data); !written) {
    return fail(written.error());
  }
  const std::string expected = sha256Hex(data);
  if (!verified(temp, expected)) return fail("tmp hash 검증 실패");

  auto previous = exists(path);
  if (!previous) return fail(previous.error());
  if (*previous) {
    if (auto aside = setAside(path, old, temp, accounted); !aside) {
      return fail(aside.error());
    }
  } else if (!allows(accounted, kMissing)) {
    // Another program removed the file: writing now would replace nothing,
    // but the operation's picture of the target is wrong.
    (void)fs::remove(temp);
    return notReplaced(path);
  }

  if (auto placed = place(temp, path, old, *previous); !placed) {
    return fail(placed.error());
  }
  return keepIfVerified(path, old, expected, *previous);
}

Result<void> removeAccounted(std::string_view dest,
                             const Accounted& accounted) {
  const std::string path(dest);
  // The temporary copy an interrupted write of it may have left goes too.
  (void)fs::remove(path + std::string(kTempSuffix));
  const auto found = fs::linkStatus(path);
  if (!found) {
    if (fs::isNotExist(found.error())) return {};
    return fail(found.error());
  }
  if (found->kind != fs::FileKind::Regular) return notRemoved(path);
  const std::string old = path + std::string(kOldSuffix);
  (void)fs::remove(old);
  if (auto aside = fs::rename(path, old); !aside) return fail(aside.error());
  const auto before = hashFile(old);
  if (!before || !allows(accounted, before->digest)) {
    (void)fs::renameNew(old, path);
    return notRemoved(path);
  }
  if (auto removed = fs::remove(old); !removed) {
    (void)fs::renameNew(old, path);
    return removed;
  }
  return {};
}

Result<void> ApplyPlan(const InstallPlan& plan,
                       const TargetSnapshot& recorded) {
  for (const WriteOp& op : plan.Writes) {
    const auto found = recorded.find(snapshotKey(op.Rel));
    const Accounted accounted =
        found == recorded.end() ? Accounted{} : accountedFor(found->second);
    if (auto written = atomicWrite(op.Dest, op.Data, accounted); !written) {
      return fail(errorf("%s 쓰기 실패: %w", {op.Rel, written.error()}));
    }
  }
  return {};
}

Result<void> recoverInterruptedWrites(std::string_view dataRoot,
                                      const std::vector<std::string>& rels) {
  PlainFolders plain;
  for (const std::string& rel : rels) {
    const auto through = linkOnTheWay(dataRoot, rel, plain);
    if (!through) return fail(through.error());
    if (*through) continue;
    auto dest = safeJoin(dataRoot, rel);
    if (!dest) continue;  // refused later with the rule's own message
    const std::string old = *dest + std::string(kOldSuffix);
    (void)fs::remove(*dest + std::string(kTempSuffix));
    const auto found = fs::linkStatus(*dest);
    if (found || !fs::isNotExist(found.error())) continue;
    const auto aside = fs::linkStatus(old);
    if (!aside || aside->kind != fs::FileKind::Regular) continue;
    if (auto back = fs::renameNew(old, *dest); !back) return fail(back.error());
  }
  return {};
}

}  // namespace bvl
