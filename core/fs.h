// The file system as the rest of the program sees it: UTF-8 paths with
// backslashes, errors in the platform's wording ("<operation> <path>: <system
// text>") carrying the Win32 error code. Every call goes through this one
// narrow seam so that tests can make a chosen call fail (fs::faults).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle_win32.h"
#include "core/text/error.h"

namespace bvl::fs {

enum class FileKind {
  Regular,
  Directory,
  Symlink,  // a symbolic link or a junction (mount point)
  Device,
  NamedPipe,
  Socket,
  Irregular,
};

struct FileStatus {
  FileKind kind = FileKind::Irregular;
  std::int64_t size = 0;
};

struct DirEntry {
  std::string name;
  FileKind kind = FileKind::Irregular;  // the entry's own kind, not followed
};

// "<op> <path>: <the system's text for code>", carrying the code.
Error systemError(std::string_view op, std::string_view path,
                  std::uint32_t code);

// True when the error says the path does not exist, a missing parent folder
// included; false for every other failure.
bool isNotExist(const Error& error);

// Status following a link in the last element.
Result<FileStatus> status(std::string_view path);
// Status of the last element itself: a link or junction is Symlink.
Result<FileStatus> linkStatus(std::string_view path);

// What tells one state of a file at a path from another without reading
// it: its creation time (a file renamed or copied into place has another),
// size and last write. Taken from the path alone: opening the file to ask
// for its index costs a hundred times more under Wine.
struct FileIdentity {
  std::uint64_t created = 0;
  std::int64_t size = 0;
  std::uint64_t lastWrite = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Checked as a status call.
Result<FileIdentity> identity(std::string_view path);

// The entries of a folder, without "." and "..", in the order the system
// lists them.
Result<std::vector<DirEntry>> listDirectory(std::string_view path);

Result<std::string> readFile(std::string_view path);
// Creates or truncates the file and writes all of data, then closes it.
Result<void> writeFile(std::string_view path, std::string_view data);

// One open file; closes itself on every path out of its owner.
class File {
 public:
  // Create-or-truncate, write only.
  static Result<File> create(std::string_view path);
  // A new file, write only; fails when anything already stands at path, so
  // that a leftover name (a hard link to a file elsewhere, say) is never
  // written through.
  static Result<File> createNew(std::string_view path);
  // Read only; others may read, write and delete meanwhile.
  static Result<File> openRead(std::string_view path);
  // For reading and then removing: while it is open nobody else may write,
  // rename or delete the file (others may read), so what is read is what
  // markRemoved removes. A link is opened itself, not followed.
  static Result<File> openToRemove(std::string_view path);

  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;

  Result<void> write(std::string_view data);
  // Fewer bytes than asked only at the end of the file; 0 there.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // To the disk itself (FlushFileBuffers).
  Result<void> flush();
  // A file opened by openToRemove goes when it is closed; a read-only one
  // too. Checked as a removal.
  Result<void> markRemoved();
  // Closing twice is harmless; the destructor closes and ignores errors.
  Result<void> close();

 private:
  File(void* handle, std::string path);
  // Write only, with CreateFileW's creation disposition.
  static Result<File> openForWrite(std::string_view path,
                                   unsigned long disposition);
  UniqueHandle handle_;
  std::string path_;
};

// Writes all of data to a file opened for writing, flushes it to the disk
// and closes it, stopping at the first failure (the file's destructor then
// closes it, ignoring errors).
Result<void> writeFlushedAndClose(File& file, std::string_view data);

// Renames, replacing an existing file at to. Within one volume the rename is
// atomic but reaches the disk with the file system's own journal, possibly
// after the call returns: after a power cut the name holds the file from
// before or after the rename, never a mix. (MOVEFILE_WRITE_THROUGH only makes
// a move across volumes, done as copy and delete, wait for the disk.) Data
// that must survive is flushed before it is renamed into place.
Result<void> rename(std::string_view from, std::string_view to);
// The same, but fails when anything already stands at to.
Result<void> renameNew(std::string_view from, std::string_view to);
// Removes one file (or an empty folder, or a link itself).
Result<void> remove(std::string_view path);
// Removes a folder and all below it without following links; a missing path
// is success.
Result<void> removeTree(std::string_view path);
// Creates the folder and every missing folder above it; existing ones are
// fine.
Result<void> createDirectories(std::string_view path);
// Creates one folder; fails when anything already stands at path.
Result<void> createDirectory(std::string_view path);
// Removes a folder only when it is empty; never a file.
Result<void> removeDirectory(std::string_view path);

// The platform's full-path conversion (GetFullPathNameW), uncleaned.
Result<std::string> fullPath(std::string_view path);
// Where a path really leads: its longest existing part with every link and
// junction resolved (GetFinalPathNameByHandleW), followed by the missing
// rest as written. Checked as a status call.
Result<std::string> finalPath(std::string_view path);
// The absolute path of the running executable.
Result<std::string> executablePath();

namespace faults {

enum class Op {
  Create,
  OpenRead,
  Write,
  Read,
  Flush,
  Close,
  Rename,
  Remove,
  Status,  // status and linkStatus
  List,
  CreateDirectories,
  Hash,  // checked by hashFile
  Copy,  // checked by the backup's byte copy
};

// Every kind, for tests that walk each call of each kind in turn.
inline constexpr Op kAllOps[] = {Op::Create,
                                 Op::OpenRead,
                                 Op::Write,
                                 Op::Read,
                                 Op::Flush,
                                 Op::Close,
                                 Op::Rename,
                                 Op::Remove,
                                 Op::Status,
                                 Op::List,
                                 Op::CreateDirectories,
                                 Op::Hash,
                                 Op::Copy};

// Makes the nth call (1 = the next one) of op from now on fail with error,
// once. Calls of other kinds are not counted.
void failAt(Op op, int nth, Error error);
// Makes the nth call of op from now on throw std::bad_alloc, once: the
// operations' last line of defence against exceptions is tested with it.
void throwAt(Op op, int nth);
// Runs action at the nth call of op from now on, once, and lets the call go
// on: a test can change the world at an exact point of an operation.
void runAt(Op op, int nth, std::function<void()> action);
// Forgets every planned failure and the call counts.
void reset();
// How many calls of op the seam has seen since the last reset, so a test
// can plan a failure at each of them in turn.
int calls(Op op);
// Called first by every operation of the seam: the planned error, if this
// call is the one that must fail.
Result<void> check(Op op);

}  // namespace faults
}  // namespace bvl::fs
