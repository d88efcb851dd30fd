#include "core/atomic_write.h"

#include <algorithm>
#include <optional>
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

Result<void> checked(const StepCheck& check, std::string_view dest) {
  if (!check) return {};
  return check(dest);
}

// Removes a temporary file this write made, unless the way to it may lead
// somewhere else now.
void removeOwn(const std::string& temp, const StepCheck& check,
               std::string_view dest) {
  if (checked(check, dest)) (void)fs::remove(temp);
}

// A file the operation set aside itself and could not move back stays
// where it is, named, so that the user can find the previous content.
Error keptAside(Error cause, std::string_view old) {
  return errorf("%w; 되돌리지 못해 남겨 둔 파일: %s", {cause, old});
}

// A new temporary file holding data, on the disk and closed. Whatever
// stands at its name already is not this write's: it makes the write fail
// instead of being removed. A temporary file this write made and could not
// finish goes again.
Result<void> writeTemp(const std::string& temp, std::string_view data) {
  auto file = fs::File::createNew(temp);
  if (!file) return fail(file.error());
  auto written = fs::writeFlushedAndClose(*file, data);
  if (!written) {
    (void)file->close();
    (void)fs::remove(temp);
  }
  return written;
}

// Whether anything stands at path. Unknown is not "absent": the rename that
// follows would replace the file without keeping a copy.
Result<bool> exists(const std::string& path) {
  const auto found = fs::status(path);
  if (found) return true;
  if (!fs::isNotExist(found.error())) return fail(found.error());
  return false;
}

// Puts a file set aside by this write back in place; named when it cannot
// be. The handle that kept it is closed first, or the rename would be
// refused.
Result<void> moveBack(std::optional<fs::File>& aside, const std::string& old,
                      const std::string& path, Error cause) {
  aside.reset();
  if (fs::renameNew(old, path)) return fail(std::move(cause));
  return fail(keptAside(std::move(cause), old));
}

// A set-aside file that an earlier write of this operation could not remove
// holds bytes the operation accounts for (its backup's or its own): it may
// go. Anything else at that name is not the operation's, and stays.
void clearAccountedOld(const std::string& old, const Accounted& accounted) {
  const auto found = fs::linkStatus(old);
  if (!found || found->kind != fs::FileKind::Regular) return;
  (void)removeIfHolds(old, accounted);
}

// Moves the file at path aside to old and keeps it open there, so that
// nobody can write into it, rename or delete it until this write removes it
// or puts it back; only accounted bytes are set aside. A file already
// standing at old is not this write's.
Result<void> setAside(const std::string& path, const std::string& old,
                      const Accounted& accounted,
                      std::optional<fs::File>& aside) {
  clearAccountedOld(old, accounted);
  if (auto renamed = fs::renameNew(path, old); !renamed) {
    return fail(renamed.error());
  }
  // Checked after the move rather than before: no program can change the
  // file by its name between the check and the rename. Bytes that fail
  // the check go back untouched.
  auto opened = fs::File::openToRemove(old);
  if (!opened) return moveBack(aside, old, path, notReplaced(path).error());
  aside.emplace(std::move(*opened));
  const auto before = hashOpenFile(*aside);
  if (!before || !allows(accounted, before->digest)) {
    return moveBack(aside, old, path, notReplaced(path).error());
  }
  return {};
}

// Renames the temporary file to path, never over a file that appeared
// meanwhile: it is someone else's.
Result<void> place(const std::string& temp, const std::string& path,
                   const std::string& old, std::optional<fs::File>& aside,
                   bool previous) {
  auto placed = fs::renameNew(temp, path);
  if (placed) return {};
  (void)fs::remove(temp);
  if (fs::linkStatus(path)) {
    // Another program put a file there meanwhile; the previous one stays
    // set aside beside it.
    Error error = notReplaced(path).error();
    aside.reset();
    return fail(previous ? keptAside(std::move(error), old) : error);
  }
  if (previous) return moveBack(aside, old, path, placed.error());
  return fail(placed.error());
}

// Reads the placed file back. Bytes other than the written ones came from
// another program between the rename and the reading: they stay, and the
// write fails naming the file. The previous file, set aside with accounted
// bytes and held since, goes in every case.
Result<void> keepIfVerified(const std::string& path,
                            const std::string& expected,
                            std::optional<fs::File>& aside) {
  const auto placed = hashFile(path);
  if (aside) {
    if (aside->markRemoved()) (void)aside->close();
    aside.reset();
  }
  if (!placed) return fail("최종 hash 검증 실패");
  if (placed->digest != expected) return notReplaced(path);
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
                         const Accounted& accounted, const StepCheck& check,
                         std::string_view digest) {
  if (const std::string parent = parentOf(dest); !parent.empty()) {
    if (auto way = checked(check, dest); !way) return fail(way.error());
    if (auto made = fs::createDirectories(parent); !made) {
      return fail(made.error());
    }
  }
  const std::string path(dest);
  const std::string temp = path + std::string(kTempSuffix);
  const std::string old = path + std::string(kOldSuffix);

  if (auto way = checked(check, dest); !way) return fail(way.error());
  if (auto written = writeTemp(temp, data); !written) {
    return fail(written.error());
  }
  const std::string expected =
      digest.empty() ? sha256Hex(data) : std::string(digest);
  if (!verified(temp, expected)) {
    removeOwn(temp, check, dest);
    return fail("tmp hash 검증 실패");
  }

  auto previous = exists(path);
  if (!previous) {
    removeOwn(temp, check, dest);
    return fail(previous.error());
  }
  // A failed check leaves everything where it is: the names may lead
  // somewhere else now.
  if (auto way = checked(check, dest); !way) return fail(way.error());
  std::optional<fs::File> aside;
  if (*previous) {
    if (auto setAsideOk = setAside(path, old, accounted, aside); !setAsideOk) {
      removeOwn(temp, check, dest);
      return fail(setAsideOk.error());
    }
  } else if (!allows(accounted, kMissing)) {
    // Another program removed the file: writing now would replace nothing,
    // but the operation's picture of the target is wrong.
    removeOwn(temp, check, dest);
    return notReplaced(path);
  }

  if (auto way = checked(check, dest); !way) {
    aside.reset();
    return fail(*previous ? keptAside(way.error(), old) : way.error());
  }
  if (auto placed = place(temp, path, old, aside, *previous); !placed) {
    return fail(placed.error());
  }
  return keepIfVerified(path, expected, aside);
}

Result<void> removeAccounted(std::string_view dest, const Accounted& accounted,
                             const StepCheck& check) {
  const std::string path(dest);
  const auto found = fs::linkStatus(path);
  if (!found) {
    if (fs::isNotExist(found.error())) return {};
    return fail(found.error());
  }
  if (found->kind != fs::FileKind::Regular) return notRemoved(path);
  if (auto way = checked(check, dest); !way) return fail(way.error());
  // Hashed and removed through one handle nobody else may write through.
  auto removed = removeIfHolds(path, accounted);
  if (!removed) return fail(removed.error());
  if (!*removed) return notRemoved(path);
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
    const auto found = fs::linkStatus(*dest);
    if (found || !fs::isNotExist(found.error())) continue;
    const auto aside = fs::linkStatus(old);
    if (!aside || aside->kind != fs::FileKind::Regular) continue;
    if (auto back = fs::renameNew(old, *dest); !back) return fail(back.error());
  }
  return {};
}

}  // namespace bvl
