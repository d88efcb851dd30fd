#include "core/text/path_text.h"

#include <algorithm>

namespace bvl {
namespace {

using path_detail::isSeparator;

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Whether path begins with prefix, ASCII letters in any case and either
// separator matching either; a longer path must go on with a separator.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char p = prefix[i], c = path[i];
    if (isSeparator(p)) {
      if (!isSeparator(c)) return false;
    } else if (asciiUpper(p) != asciiUpper(c)) {
      return false;
    }
  }
  return path.size() == prefix.size() || isSeparator(path[prefix.size()]);
}

// The end of "host\share" starting at start: the second separator from
// there, or the end of the text.
std::size_t uncEnd(std::string_view path, std::size_t start) {
  int separators = 0;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (isSeparator(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// The cleaned text after the volume. Tracks whether it still equals the
// input's prefix, because only a rewritten path needs the guards below.
class CleanBuffer {
 public:
  explicit CleanBuffer(std::string_view input) : input_(input) {}

  void append(char c) {
    if (!rewritten_ &&
        (out_.size() >= input_.size() || input_[out_.size()] != c)) {
      rewritten_ = true;
    }
    out_.push_back(c);
  }
  std::size_t size() const { return out_.size(); }
  char at(std::size_t i) const { return out_[i]; }
  void truncate(std::size_t size) { out_.resize(size); }
  bool rewritten() const { return rewritten_; }
  std::string& text() { return out_; }

 private:
  std::string_view input_;
  std::string out_;
  bool rewritten_ = false;
};

}  // namespace

std::string withBackslashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '/', '\\');
  return out;
}

std::string withSlashes(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

namespace path_detail {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::size_t volumeLength(std::string_view path) {
  // Only a letter makes a drive: "\:x" is a rooted path, "1:x" a name.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') ||
       (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.empty() || !isSeparator(path[0])) return 0;
  // Unlike the plain device forms, UNC behind a device prefix keeps host and
  // share in the volume, so ".." can never climb from one share into
  // another and a bare share counts as a root whichever way it is spelled.
  if (hasPrefixFold(path, R"(\\.\UNC)") || hasPrefixFold(path, R"(\\?\UNC)") ||
      hasPrefixFold(path, R"(\??\UNC)")) {
    return uncEnd(path, 8);
  }
  // Device paths: the element after the prefix ("C:", "NUL", a volume GUID)
  // is part of the volume, so "\\?\C:\" keeps its trailing separator.
  if (hasPrefixFold(path, R"(\\.)") || hasPrefixFold(path, R"(\\?)") ||
      hasPrefixFold(path, R"(\??)")) {
    if (path.size() == 3) return 3;
    for (std::size_t i = 4; i < path.size(); ++i) {
      if (isSeparator(path[i])) return i;
    }
    return path.size();
  }
  if (path.size() >= 2 && isSeparator(path[1])) return uncEnd(path, 2);
  return 0;
}

// A volume followed by a separator, or any path opening with two separators
// (UNC and device paths); "C:x" and "\x" are relative here.
bool isAbsolute(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  if (volume == 0) return false;
  if (isSeparator(path[0]) && isSeparator(path[1])) return true;
  return volume < path.size() && isSeparator(path[volume]);
}

// The containment test of keys; a key ending in a separator (a drive root)
// already is its own prefix.
bool keyInside(std::string_view childKey, std::string_view parentKey) {
  if (childKey == parentKey) return true;
  if (!childKey.starts_with(parentKey)) return false;
  return parentKey.ends_with('\\') || childKey[parentKey.size()] == '\\';
}

}  // namespace path_detail

using namespace path_detail;

std::string_view volumeName(std::string_view path) {
  return path.substr(0, volumeLength(path));
}

std::string cleanPath(std::string_view original) {
  const std::size_t volume = volumeLength(original);
  const std::string_view path = original.substr(volume);
  if (path.empty()) {
    // UNC and device volumes stand for themselves: a device volume takes in
    // everything up to the next separator, so an added "." would join it.
    if (volume > 1 && isSeparator(original[0]))
      return withBackslashes(original);
    return std::string(original) + ".";
  }

  const std::size_t n = path.size();
  const bool rooted = isSeparator(path[0]);
  CleanBuffer out(path);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where ".." stops backing up
  if (rooted) {
    out.append('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out.at(w) != '\\') --w;
        out.truncate(w);
      } else if (!rooted) {
        if (out.size() > 0) out.append('\\');
        out.append('.');
        out.append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && out.size() != 0)) {
        out.append('\\');
      }
      for (; r < n && !isSeparator(path[r]); ++r) out.append(path[r]);
    }
  }
  if (out.size() == 0) out.append('.');

  std::string& text = out.text();
  if (volume == 0 && out.rewritten()) {
    // Cleaning must not turn "a\..\c:x" into the drive-relative "c:x", nor
    // "\a\..\??\c:\x" into the device path "\??\c:\x".
    const std::size_t firstSeparator = text.find('\\');
    if (text.substr(0, firstSeparator).find(':') != std::string::npos) {
      text.insert(0, ".\\");
    } else if (text.starts_with("\\??")) {
      text.insert(0, "\\.");
    }
  }
  return withBackslashes(original.substr(0, volume)) + text;
}

bool isRootPath(std::string_view path) {
  std::string_view rest = path.substr(volumeLength(path));
  while (!rest.empty() && isSeparator(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isSeparator(rest.back())) rest.remove_suffix(1);
  return rest.empty();
}

std::string joinPath(std::string_view root, std::string_view relative) {
  if (root.empty()) return cleanPath(relative);
  // One separator between the two, never two: "\" and "x" must not turn
  // into the UNC path "\\x".
  while (!relative.empty() && isSeparator(relative.front())) {
    relative.remove_prefix(1);
  }
  std::string joined(root);
  if (!isSeparator(joined.back())) joined.push_back('\\');
  joined.append(relative);
  return cleanPath(joined);
}

std::string_view baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeLength(path));
  const std::size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) path.remove_prefix(last + 1);
  if (path.empty()) return "\\";
  return path;
}

std::string parentPath(std::string_view path) {
  const std::size_t volume = volumeLength(path);
  std::size_t end = path.size();
  while (end > volume && !isSeparator(path[end - 1])) --end;
  if (end == volume) {
    // Only a drive (or no volume) stands for a current folder: "\\" with
    // a "." would be the device prefix "\\.".
    const std::string_view volumeText = path.substr(0, volume);
    const bool drive = volume == 2 && !isSeparator(path[0]);
    return cleanPath(volume == 0 || drive ? std::string(volumeText) + "."
                                          : std::string(volumeText));
  }
  // Cleaned whole, so the rest is read after its volume as in the path
  // itself ("s:s:.\x" has the parent "s:s:.").
  return cleanPath(path.substr(0, end));
}

}  // namespace bvl
