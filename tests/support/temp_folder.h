// A scratch folder for Windows tests, and the few host-side tricks that Wine
// needs (it cannot make links itself, but its programs can start host ones).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bvl::test {

// A fresh folder under the system's temp folder, removed with everything
// below it (read-only files and host links included) when the test ends.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "bvl_test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& root() const { return root_; }
  // root\relative (relative with backslashes).
  std::string path(std::string_view relative) const;

  // Writes a file, creating its folders; fails the test on error.
  void put(std::string_view relative, std::string_view content) const;
  // A file's bytes, or nothing when no regular file is there.
  std::optional<std::string> content(std::string_view relative) const;

  // Makes a symbolic link at path to target: natively when the system can,
  // else with the host's ln under Wine. Returns why not when neither works.
  std::optional<std::string> makeSymlink(const std::string& path,
                                         const std::string& target);

 private:
  std::string root_;
  std::vector<std::string> hostLinks_;
};

bool underWine();
// The host path Wine maps a Windows path to, or empty.
std::string hostPath(const std::string& path);
// Starts a host program by its full command line; Wine gives no handle to
// wait on, so callers wait for its effect.
bool startHostProgram(const std::string& commandLine);
// Polls until done() holds, for at most about ten seconds.
bool waitUntil(const std::function<bool()>& done);

}  // namespace bvl::test
