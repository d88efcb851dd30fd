#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "core/fs.h"
#include "core/win_text.h"

namespace bvl::fs {
namespace {

// The system's own text for an error code, in the user's language, without
// the line break that ends every system message.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const LocalMemory<wchar_t> owner(buffer);
  if (length == 0) return "Win32 error " + std::to_string(code);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'\t')) {
    text.remove_suffix(1);
  }
  return fromWide(text);
}

std::unexpected<Error> failWith(std::string_view op, std::string_view path,
                                DWORD code) {
  return fail(systemError(op, path, code));
}

std::unexpected<Error> failWithLast(std::string_view op,
                                    std::string_view path) {
  return failWith(op, path, GetLastError());
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// GetFullPathNameW without a length limit; empty when it fails.
std::wstring fullPathWide(const std::wstring& path) {
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed = GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (needed == 0) return {};
    if (needed < out.size()) {
      out.resize(needed);
      return out;
    }
    out.resize(needed);
  }
}

// Adds the \\?\ prefix to a full path so that the 260-character limit of the
// classic Win32 path parser does not apply. The full-path conversion has
// already done what that parser would do (separators, "." and "..", trailing
// dots and blanks, reserved device names), so the prefix changes nothing
// else. Device paths (\\.\) and paths that already carry a prefix stay as
// they are.
std::wstring extendedPath(std::wstring full) {
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) {
    return full;
  }
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    return L"\\\\?\\" + full;
  }
  return full;
}

// The path as handed to the system: wide, absolute and prefixed. Empty when
// the text holds a NUL, which would silently cut the path short.
std::optional<std::wstring> systemPathOf(std::string_view path) {
  std::wstring wide = toWide(path);
  if (wide.find(L'\0') != std::wstring::npos) return std::nullopt;
  if (startsWith(wide, L"\\\\?\\")) return wide;
  std::wstring full = fullPathWide(wide);
  // When the conversion fails, the call itself reports the problem.
  if (full.empty()) return wide;
  return extendedPath(std::move(full));
}

Result<std::wstring> systemPath(std::string_view op, std::string_view path) {
  auto converted = systemPathOf(path);
  if (!converted) return failWith(op, path, ERROR_INVALID_NAME);
  return std::move(*converted);
}

// The path as handed to the system, once a planned failure of the
// operation has had its turn.
Result<std::wstring> checkedSystemPath(faults::Op planned, std::string_view op,
                                       std::string_view path) {
  if (auto check = faults::check(planned); !check) return fail(check.error());
  return systemPath(op, path);
}

bool isDevicePath(std::wstring_view path) {
  return startsWith(path, L"\\\\.\\");
}

FileKind kindOf(DWORD attributes, DWORD reparseTag, bool linkItself) {
  if (linkItself && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // A tag of zero is what Wine reports for a host symbolic link to a
    // folder; an entry that will not say what it points at is kept at arm's
    // length like any other link.
    if (reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag)) {
      return FileKind::Symlink;
    }
    if (reparseTag == IO_REPARSE_TAG_AF_UNIX) return FileKind::Socket;
  }
  // Other reparse points (deduplicated files, cloud placeholders) behave as
  // the file or folder they stand for.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::Directory;
  return FileKind::Regular;
}

std::int64_t joinSize(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) |
                                   low);
}

FileStatus statusOf(FileKind kind, std::int64_t size) {
  FileStatus result;
  result.kind = kind;
  result.size =
      kind == FileKind::Regular || kind == FileKind::Symlink ? size : 0;
  return result;
}

// Status through an open handle: the only way to learn what a device or
// pipe is, and to see through a link to its target.
Result<FileStatus> handleStatus(std::string_view op, std::string_view path,
                                const std::wstring& systemName, bool follow,
                                bool attributesSayLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Reading attributes only takes part in no sharing check, so files that
  // others hold open exclusively can still be examined.
  HANDLE raw =
      CreateFileW(systemName.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Every instance of the pipe is taken: it exists all the same.
    if (code == ERROR_PIPE_BUSY) return statusOf(FileKind::NamedPipe, 0);
    return failWith(op, path, code);
  }
  const UniqueHandle handle(raw);
  switch (GetFileType(raw)) {
    case FILE_TYPE_CHAR:
      return statusOf(FileKind::Device, 0);
    case FILE_TYPE_PIPE:
      return statusOf(FileKind::NamedPipe, 0);
    case FILE_TYPE_UNKNOWN:
      if (GetLastError() != NO_ERROR) return failWithLast(op, path);
      return statusOf(FileKind::Irregular, 0);
    default:
      break;
  }
  FILE_ATTRIBUTE_TAG_INFO tagInfo{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(raw, FileAttributeTagInfo, &tagInfo,
                                    sizeof tagInfo) ||
      !GetFileInformationByHandleEx(raw, FileStandardInfo, &standard,
                                    sizeof standard)) {
    return failWithLast(op, path);
  }
  DWORD attributes = tagInfo.FileAttributes;
  DWORD tag = tagInfo.ReparseTag;
  if (!follow && attributesSayLink &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    // Wine marks a host link to a folder in the attributes only.
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    tag = 0;
  }
  return statusOf(kindOf(attributes, tag, !follow),
                  standard.EndOfFile.QuadPart);
}

Result<FileStatus> statusImpl(std::string_view path, bool follow) {
  const std::string_view op = follow ? "stat" : "lstat";
  auto systemName = checkedSystemPath(faults::Op::Status, op, path);
  if (!systemName) return fail(systemName.error());
  if (isDevicePath(*systemName)) {
    return handleStatus(op, path, *systemName, follow, false);
  }

  DWORD attributes = 0;
  std::int64_t size = 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(systemName->c_str(), GetFileExInfoStandard, &data)) {
    attributes = data.dwFileAttributes;
    size = joinSize(data.nFileSizeHigh, data.nFileSizeLow);
  } else {
    const DWORD code = GetLastError();
    // Files such as the page file refuse even this; their folder's listing
    // still describes them.
    if (code != ERROR_SHARING_VIOLATION) return failWith(op, path, code);
    WIN32_FIND_DATAW found{};
    const HANDLE raw = FindFirstFileW(systemName->c_str(), &found);
    if (raw == INVALID_HANDLE_VALUE) return failWith(op, path, code);
    const UniqueFind find(raw);
    attributes = found.dwFileAttributes;
    size = joinSize(found.nFileSizeHigh, found.nFileSizeLow);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return statusOf(kindOf(attributes, 0, false), size);
  }
  return handleStatus(op, path, *systemName, follow, true);
}

// The length of the part of a full path that cannot be removed by going up:
// "C:\", "\\server\share", "\\?\C:\", "\\?\UNC\server\share" or "\\.\X".
std::size_t rootLength(std::wstring_view path) {
  std::size_t start = 0;
  bool unc = false;
  if (startsWith(path, L"\\\\?\\UNC\\")) {
    start = 8, unc = true;
  } else if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\")) {
    start = 4;
  } else if (startsWith(path, L"\\\\")) {
    start = 2, unc = true;
  }
  if (unc) {
    // Server and share.
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) return path.size();
    end = path.find(L'\\', end + 1);
    return end == std::wstring_view::npos ? path.size() : end;
  }
  const std::size_t end = path.find(L'\\', start);
  if (end == std::wstring_view::npos) return path.size();
  return end + 1;
}

bool isDirectory(const std::wstring& systemName) {
  const DWORD attributes = GetFileAttributesW(systemName.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string joinChild(std::string_view parent, std::string_view name) {
  std::string child(parent);
  if (!child.empty() && child.back() != '\\' && child.back() != '/') {
    child += '\\';
  }
  child += name;
  return child;
}

}  // namespace

Error systemError(std::string_view op, std::string_view path,
                  std::uint32_t code) {
  std::string message(op);
  message += ' ';
  message += path;
  message += ": ";
  message += systemText(code);
  return Error(std::move(message), code);
}

bool isNotExist(const Error& error) {
  switch (error.systemCode()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return true;
    default:
      return false;
  }
}

Result<FileStatus> status(std::string_view path) {
  return statusImpl(path, true);
}

Result<FileStatus> linkStatus(std::string_view path) {
  return statusImpl(path, false);
}

Result<std::vector<DirEntry>> listDirectory(std::string_view path) {
  constexpr std::string_view op = "readdir";
  auto systemName = checkedSystemPath(faults::Op::List, op, path);
  if (!systemName) return fail(systemName.error());
  std::wstring pattern = *systemName;
  if (pattern.empty() || !isSeparator(pattern.back())) pattern += L'\\';
  pattern += L'*';

  std::vector<DirEntry> entries;
  WIN32_FIND_DATAW found{};
  const HANDLE raw = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                      FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
  if (raw == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Only a folder without even "." and "..", a drive's root, lists
    // nothing at all.
    if (code == ERROR_FILE_NOT_FOUND && isDirectory(*systemName)) {
      return entries;
    }
    return failWith(op, path, code);
  }
  const UniqueFind find(raw);
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const DWORD tag =
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
            ? found.dwReserved0
            : 0;
    entries.push_back(
        DirEntry{fromWide(name), kindOf(found.dwFileAttributes, tag, true)});
  } while (FindNextFileW(raw, &found));
  if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
    return failWith(op, path, code);
  }
  return entries;
}

Result<std::string> readFile(std::string_view path) {
  auto file = File::openRead(path);
  if (!file) return fail(file.error());
  // The size is only a hint for the buffer: a file that grows meanwhile is
  // still read to its end.
  std::size_t capacity = 4096;
  if (const auto systemName = systemPathOf(path)) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(systemName->c_str(), GetFileExInfoStandard,
                             &data)) {
      capacity = static_cast<std::size_t>(
                     joinSize(data.nFileSizeHigh, data.nFileSizeLow)) +
                 1;
    }
  }
  std::string content(capacity, '\0');
  std::size_t length = 0;
  for (;;) {
    const std::size_t wanted = content.size() - length;
    auto got = file->read(content.data() + length, wanted);
    if (!got) return fail(got.error());
    length += *got;
    if (*got < wanted) break;
    content.resize(content.size() * 2);
  }
  content.resize(length);
  // Nothing was written, so an error on closing cannot lose data.
  return content;
}

Result<void> writeFile(std::string_view path, std::string_view data) {
  auto file = File::create(path);
  if (!file) return fail(file.error());
  if (auto written = file->write(data); !written) return fail(written.error());
  return file->close();
}

Result<void> writeFlushedAndClose(File& file, std::string_view data) {
  if (auto written = file.write(data); !written) return fail(written.error());
  if (auto flushed = file.flush(); !flushed) return fail(flushed.error());
  return file.close();
}

File::File(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

Result<File> File::openForWrite(std::string_view path,
                                unsigned long disposition) {
  constexpr std::string_view op = "open";
  auto systemName = checkedSystemPath(faults::Op::Create, op, path);
  if (!systemName) return fail(systemName.error());
  const HANDLE raw =
      CreateFileW(systemName->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return failWithLast(op, path);
  return File(raw, std::string(path));
}

Result<File> File::create(std::string_view path) {
  // OPEN_ALWAYS and then truncating, because CREATE_ALWAYS refuses to
  // replace a hidden or system file.
  auto file = openForWrite(path, OPEN_ALWAYS);
  if (file && !SetEndOfFile(file->handle_.get()))
    return failWithLast("open", path);
  return file;
}

Result<File> File::createNew(std::string_view path) {
  return openForWrite(path, CREATE_NEW);
}

Result<File> File::openRead(std::string_view path) {
  constexpr std::string_view op = "open";
  auto systemName = checkedSystemPath(faults::Op::OpenRead, op, path);
  if (!systemName) return fail(systemName.error());
  const HANDLE raw =
      CreateFileW(systemName->c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return failWithLast(op, path);
  return File(raw, std::string(path));
}

Result<File> File::openToRemove(std::string_view path) {
  constexpr std::string_view op = "open";
  auto systemName = checkedSystemPath(faults::Op::OpenRead, op, path);
  if (!systemName) return fail(systemName.error());
  const HANDLE raw = CreateFileW(
      systemName->c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (raw == INVALID_HANDLE_VALUE) return failWithLast(op, path);
  return File(raw, std::string(path));
}

Result<void> File::markRemoved() {
  constexpr std::string_view op = "remove";
  if (auto planned = faults::check(faults::Op::Remove); !planned) {
    return fail(planned.error());
  }
  if (!handle_) return failWith(op, path_, ERROR_INVALID_HANDLE);
  // Windows 10 1809 and later free the name at once, even while another
  // program (an indexer, a virus scanner) holds the file open, and ignore
  // the read-only attribute. Older systems, other file systems and Wine
  // refuse it; there the name stays until the last handle closes.
  constexpr auto kDispositionInfoEx =
      static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  struct DispositionEx {
    DWORD Flags;
  };
  constexpr DWORD kDelete = 0x1, kPosixSemantics = 0x2, kIgnoreReadOnly = 0x10;
  DispositionEx posix{kDelete | kPosixSemantics | kIgnoreReadOnly};
  if (SetFileInformationByHandle(handle_.get(), kDispositionInfoEx, &posix,
                                 sizeof posix)) {
    return {};
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(handle_.get(), FileDispositionInfo,
                                 &disposition, sizeof disposition)) {
    return {};
  }
  const DWORD code = GetLastError();
  // The read-only attribute blocks deletion but not replacement; a file the
  // program may rename over must also be removable.
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(handle_.get(), FileBasicInfo, &basic,
                                    sizeof basic) ||
      (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
    return failWith(op, path_, code);
  }
  const DWORD attributes = basic.FileAttributes;
  basic.FileAttributes =
      (attributes & ~FILE_ATTRIBUTE_READONLY) |
      (attributes == FILE_ATTRIBUTE_READONLY ? FILE_ATTRIBUTE_NORMAL : 0);
  if (!SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic,
                                  sizeof basic)) {
    return failWithLast(op, path_);
  }
  if (SetFileInformationByHandle(handle_.get(), FileDispositionInfo,
                                 &disposition, sizeof disposition)) {
    return {};
  }
  const DWORD again = GetLastError();
  basic.FileAttributes = attributes;
  (void)SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic,
                                   sizeof basic);
  return failWith(op, path_, again);
}

Result<void> File::write(std::string_view data) {
  constexpr std::string_view op = "write";
  if (auto planned = faults::check(faults::Op::Write); !planned) {
    return fail(planned.error());
  }
  if (!handle_) return failWith(op, path_, ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handle_.get(), data.data(), chunk, &written, nullptr)) {
      return failWithLast(op, path_);
    }
    // A disk file never accepts nothing; guard against looping forever.
    if (written == 0) return failWith(op, path_, ERROR_WRITE_FAULT);
    data.remove_prefix(written);
  }
  return {};
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  constexpr std::string_view op = "read";
  if (auto planned = faults::check(faults::Op::Read); !planned) {
    return fail(planned.error());
  }
  if (!handle_) return failWith(op, path_, ERROR_INVALID_HANDLE);
  std::size_t total = 0;
  while (total < size) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(size - total, std::size_t{1} << 30));
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer + total, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) break;
      return failWith(op, path_, code);
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

Result<void> File::flush() {
  if (auto planned = faults::check(faults::Op::Flush); !planned) {
    return fail(planned.error());
  }
  if (!handle_) {
    return failWith("flush", path_, ERROR_INVALID_HANDLE);
  }
  if (!FlushFileBuffers(handle_.get())) return failWithLast("flush", path_);
  return {};
}

Result<void> File::close() {
  if (!handle_) return {};
  // Asked first, so that a planned exception leaves the handle to the
  // destructor; after this the handle is gone whatever happens, a planned
  // failure included, so nothing leaks.
  auto planned = faults::check(faults::Op::Close);
  const HANDLE handle = handle_.release();
  const bool closed = CloseHandle(handle);
  const DWORD code = closed ? NO_ERROR : GetLastError();
  if (!planned) return fail(planned.error());
  if (!closed) return failWith("close", path_, code);
  return {};
}

namespace {

Result<void> moveFile(std::string_view from, std::string_view to, DWORD flags) {
  if (auto planned = faults::check(faults::Op::Rename); !planned) {
    return fail(planned.error());
  }
  // Reported as "rename <from> <to>: <text>".
  std::string op = "rename ";
  op += from;
  const auto systemFrom = systemPathOf(from);
  const auto systemTo = systemPathOf(to);
  if (!systemFrom || !systemTo) return failWith(op, to, ERROR_INVALID_NAME);
  if (!MoveFileExW(systemFrom->c_str(), systemTo->c_str(),
                   flags | MOVEFILE_WRITE_THROUGH)) {
    return failWithLast(op, to);
  }
  return {};
}

}  // namespace

Result<void> rename(std::string_view from, std::string_view to) {
  return moveFile(from, to, MOVEFILE_REPLACE_EXISTING);
}

Result<void> renameNew(std::string_view from, std::string_view to) {
  return moveFile(from, to, 0);
}

Result<void> remove(std::string_view path) {
  constexpr std::string_view op = "remove";
  auto systemName = checkedSystemPath(faults::Op::Remove, op, path);
  if (!systemName) return fail(systemName.error());
  const wchar_t* name = systemName->c_str();
  // A file, a link to a file, a folder, a link to a folder or a junction:
  // try both ways rather than ask first, which would race.
  if (DeleteFileW(name)) return {};
  DWORD code = GetLastError();
  if (RemoveDirectoryW(name)) return {};
  const DWORD directoryCode = GetLastError();
  if (directoryCode != code) {
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      code = GetLastError();
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      code = directoryCode;
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      // The read-only attribute blocks deletion but not replacement; a
      // file the program may rename over must also be removable.
      if (SetFileAttributesW(name, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        if (DeleteFileW(name)) return {};
        code = GetLastError();
        SetFileAttributesW(name, attributes);
      }
    }
  }
  return failWith(op, path, code);
}

Result<void> removeTree(std::string_view path) {
  auto self = linkStatus(path);
  if (!self) {
    if (isNotExist(self.error())) return {};
    return fail(self.error());
  }
  if (self->kind == FileKind::Directory) {
    auto entries = listDirectory(path);
    if (!entries) {
      if (isNotExist(entries.error())) return {};
      return fail(entries.error());
    }
    // Carry on past a failure so that as much as possible goes; the first
    // failure is the one reported.
    std::optional<Error> first;
    for (const DirEntry& entry : *entries) {
      const std::string child = joinChild(path, entry.name);
      // Links and junctions are removed as themselves, never entered.
      auto removed =
          entry.kind == FileKind::Directory ? removeTree(child) : remove(child);
      if (!removed && !isNotExist(removed.error()) && !first) {
        first = removed.error();
      }
    }
    if (first) return fail(*first);
  }
  auto removed = remove(path);
  if (!removed && !isNotExist(removed.error())) return removed;
  return {};
}

Result<void> createDirectories(std::string_view path) {
  constexpr std::string_view op = "mkdir";
  if (auto planned = faults::check(faults::Op::CreateDirectories); !planned) {
    return fail(planned.error());
  }
  std::wstring wide = toWide(path);
  if (wide.find(L'\0') != std::wstring::npos) {
    return failWith(op, path, ERROR_INVALID_NAME);
  }
  std::wstring full = startsWith(wide, L"\\\\?\\") ? wide : fullPathWide(wide);
  if (full.empty()) return failWithLast(op, path);
  const std::size_t root = rootLength(full);
  while (full.size() > root && isSeparator(full.back())) full.pop_back();

  // Go up to the nearest folder that exists, then create downwards.
  std::vector<std::size_t> missing;
  for (std::size_t end = full.size(); end > 0;) {
    const std::wstring element = extendedPath(full.substr(0, end));
    const DWORD attributes = GetFileAttributesW(element.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) break;
      return failWith(op, fromWide(full.substr(0, end)), ERROR_ALREADY_EXISTS);
    }
    missing.push_back(end);
    if (end <= root) break;
    const std::size_t separator = full.rfind(L'\\', end - 1);
    end =
        separator == std::wstring::npos || separator < root ? root : separator;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::wstring element = extendedPath(full.substr(0, *it));
    if (CreateDirectoryW(element.c_str(), nullptr)) continue;
    const DWORD code = GetLastError();
    // Someone else made it meanwhile.
    if (code == ERROR_ALREADY_EXISTS && isDirectory(element)) continue;
    return failWith(op, fromWide(full.substr(0, *it)), code);
  }
  return {};
}

Result<void> createDirectory(std::string_view path) {
  constexpr std::string_view op = "mkdir";
  auto systemName = checkedSystemPath(faults::Op::CreateDirectories, op, path);
  if (!systemName) return fail(systemName.error());
  if (!CreateDirectoryW(systemName->c_str(), nullptr)) {
    return failWithLast(op, path);
  }
  return {};
}

Result<void> removeDirectory(std::string_view path) {
  constexpr std::string_view op = "rmdir";
  auto systemName = checkedSystemPath(faults::Op::Remove, op, path);
  if (!systemName) return fail(systemName.error());
  if (!RemoveDirectoryW(systemName->c_str())) return failWithLast(op, path);
  return {};
}

Result<FileIdentity> identity(std::string_view path) {
  constexpr std::string_view op = "identity";
  auto systemName = checkedSystemPath(faults::Op::Status, op, path);
  if (!systemName) return fail(systemName.error());
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(systemName->c_str(), GetFileExInfoStandard,
                            &data)) {
    return failWithLast(op, path);
  }
  const auto ticks = [](const FILETIME& time) {
    return std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  };
  FileIdentity found;
  found.created = ticks(data.ftCreationTime);
  found.size = static_cast<std::int64_t>(
      std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
  found.lastWrite = ticks(data.ftLastWriteTime);
  return found;
}

Result<std::string> fullPath(std::string_view path) {
  const std::wstring wide = toWide(path);
  if (wide.find(L'\0') != std::wstring::npos) {
    return failWith("fullpath", path, ERROR_INVALID_NAME);
  }
  const std::wstring full = fullPathWide(wide);
  if (full.empty()) return failWithLast("fullpath", path);
  return fromWide(full);
}

Result<std::string> finalPath(std::string_view path) {
  constexpr std::string_view op = "finalpath";
  auto systemName = checkedSystemPath(faults::Op::Status, op, path);
  if (!systemName) return fail(systemName.error());
  std::wstring existing = std::move(*systemName);
  std::wstring rest;
  const std::size_t root = rootLength(existing);
  for (;;) {
    const HANDLE raw = CreateFileW(
        existing.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (raw != INVALID_HANDLE_VALUE) {
      const UniqueHandle handle(raw);
      std::wstring resolved(MAX_PATH, L'\0');
      for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(
            raw, resolved.data(), static_cast<DWORD>(resolved.size()),
            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return failWithLast(op, path);
        if (length < resolved.size()) {
          resolved.resize(length);
          break;
        }
        resolved.resize(length);
      }
      if (startsWith(resolved, L"\\\\?\\UNC\\")) {
        resolved = L"\\\\" + resolved.substr(8);
      } else if (startsWith(resolved, L"\\\\?\\")) {
        resolved = resolved.substr(4);
      }
      if (!resolved.empty() && isSeparator(resolved.back()) && !rest.empty()) {
        rest.erase(0, 1);
      }
      return fromWide(resolved + rest);
    }
    const DWORD code = GetLastError();
    const std::size_t separator = existing.rfind(L'\\');
    if ((code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) ||
        separator == std::wstring::npos || existing.size() <= root) {
      return failWith(op, path, code);
    }
    // Up one element; a drive's root keeps its backslash.
    const std::size_t keep = separator + 1 == root ? root : separator;
    rest.insert(0, existing.substr(separator));
    existing.resize(keep);
  }
}

Result<std::string> executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                            static_cast<DWORD>(buffer.size()));
    if (length == 0) return failWithLast("executable", "");
    if (length < buffer.size()) {
      buffer.resize(length);
      return fromWide(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace faults {
namespace {

struct PlannedFailure {
  Op op;
  int remaining;
  Error error;
  bool throws = false;
  std::function<void()> action;  // run instead of failing
};

std::mutex& plansMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<PlannedFailure>& plans() {
  static std::vector<PlannedFailure> planned;
  return planned;
}

std::map<Op, int>& callCounts() {
  static std::map<Op, int> counts;
  return counts;
}

}  // namespace

void failAt(Op op, int nth, Error error) {
  if (nth < 1) return;
  const std::lock_guard lock(plansMutex());
  plans().push_back(PlannedFailure{op, nth, std::move(error), false, {}});
}

void throwAt(Op op, int nth) {
  if (nth < 1) return;
  const std::lock_guard lock(plansMutex());
  plans().push_back(PlannedFailure{op, nth, Error(""), true, {}});
}

void runAt(Op op, int nth, std::function<void()> action) {
  if (nth < 1) return;
  const std::lock_guard lock(plansMutex());
  plans().push_back(
      PlannedFailure{op, nth, Error(""), false, std::move(action)});
}

void reset() {
  const std::lock_guard lock(plansMutex());
  plans().clear();
  callCounts().clear();
}

int calls(Op op) {
  const std::lock_guard lock(plansMutex());
  return callCounts()[op];
}

Result<void> check(Op op) {
  std::optional<Error> due;
  bool throws = false;
  std::vector<std::function<void()>> actions;
  {
    const std::lock_guard lock(plansMutex());
    ++callCounts()[op];
    auto& planned = plans();
    for (auto it = planned.begin(); it != planned.end();) {
      if (it->op == op && --it->remaining == 0) {
        if (it->action) {
          actions.push_back(std::move(it->action));
        } else if (it->throws) {
          throws = true;
        } else if (!due) {
          due = std::move(it->error);
        }
        it = planned.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Outside the lock: an action may call the seam itself.
  for (const auto& action : actions) action();
  if (throws) throw std::bad_alloc();
  if (due) return fail(std::move(*due));
  return {};
}

}  // namespace faults
}  // namespace bvl::fs
