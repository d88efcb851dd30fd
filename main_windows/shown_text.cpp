#include "main_windows/shown_text.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "core/text/pillar_code.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte offset of character index within line, never inside a character.
std::size_t byteOfCharacter(std::string_view line, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (isContinuationByte(line[i])) continue;
    if (seen++ == index) return i;
  }
  return line.size();
}

std::size_t characters(std::string_view line) {
  std::size_t count = 0;
  for (const char c : line) count += isContinuationByte(c) ? 0 : 1;
  return count;
}

void appendShortened(std::string& out, std::string_view line) {
  const std::size_t count = characters(line);
  if (count <= kBoxLineLimit) {
    out += line;
    return;
  }
  // The start and the end tell most: a path's drive and its last folders.
  const std::size_t keep = kBoxLineLimit - 1;
  const std::size_t head = keep / 2 + keep % 2;
  const std::size_t tail = keep - head;
  out += line.substr(0, byteOfCharacter(line, head));
  out += text::kLeftOut;
  out += line.substr(byteOfCharacter(line, count - tail));
}

template <class Texts>
std::string joined(const Texts& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// A status bar has one line; an error may have several, or a path of any
// length. It may also quote a timeline's key, which can hold any control
// character: a NUL would blank the whole bar and a tab moves the rest across
// it.
std::string oneLine(std::string_view message) {
  std::string line;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c < 0x20 || c == 0x7F) {
      if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
        ++i;
      }
      line += ' ';
    } else {
      line += message[i];
    }
  }
  return shortenedForBox(line);
}

struct CodeCount {
  std::string code;
  int classes = 0;
};

// What the classes and assets of a state that was read say.
std::string installedLine(const TargetState& state) {
  std::vector<CodeCount> codes;
  std::vector<std::string_view> absent;
  std::vector<std::string_view> unknown;
  for (std::size_t i = 0; i < PlayerClasses.size(); ++i) {
    const ClassPillars& pillars = state.Classes[i];
    switch (pillars.kind) {
      case ClassPillars::Kind::None:
        absent.push_back(PlayerClasses[i]);
        break;
      case ClassPillars::Kind::Other:
        unknown.push_back(PlayerClasses[i]);
        break;
      case ClassPillars::Kind::Installed: {
        const auto it =
            std::ranges::find(codes, pillars.Code, &CodeCount::code);
        if (it != codes.end()) {
          ++it->classes;
        } else {
          codes.push_back({pillars.Code, 1});
        }
        break;
      }
    }
  }
  if (codes.empty()) {
    if (unknown.empty()) return std::string(text::kStateNone);
    return std::string(text::kStateUnknownOnly) +
           joined(unknown, text::kListSeparator);
  }

  const auto total = static_cast<int>(PlayerClasses.size());
  std::string line;
  if (codes.size() == 1 && codes.front().classes == total) {
    line =
        formatMessage(text::kStateComplete, {codes.front().code, total, total});
  } else {
    if (codes.size() == 1) {
      line = formatMessage(text::kStatePartial,
                           {codes.front().code, codes.front().classes, total});
    } else {
      // Most classes first; a tie keeps the classes' order.
      std::ranges::stable_sort(codes, std::greater<>{}, &CodeCount::classes);
      std::vector<std::string> counts;
      for (const CodeCount& count : codes) {
        counts.push_back(
            formatMessage(text::kStateMixedCode, {count.code, count.classes}));
      }
      line =
          std::string(text::kStateMixed) + joined(counts, text::kListSeparator);
    }
    std::vector<std::string> groups;
    if (!absent.empty()) {
      groups.push_back(std::string(text::kStateAbsentClasses) +
                       joined(absent, text::kListSeparator));
    }
    if (!unknown.empty()) {
      groups.push_back(std::string(text::kStateUnknownClasses) +
                       joined(unknown, text::kListSeparator));
    }
    if (!groups.empty()) {
      line += " (" + joined(groups, text::kGroupSeparator) + ")";
    }
  }
  if (!state.MissingAssets.empty()) {
    line += text::kStateMissingAssets;
    line += joined(state.MissingAssets, text::kListSeparator);
  }
  return line;
}

}  // namespace

std::string shortenedForBox(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    appendShortened(out, text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

std::string targetStateLine(const Result<TargetState>& state) {
  if (!state) {
    return std::string(text::kStateUnreadable) +
           oneLine(state.error().message());
  }
  std::string line = installedLine(*state);
  if (!state->ExistingModFolder.empty()) {
    line += text::kStateModFolderExists;
    line += oneLine(state->ExistingModFolder);
  }
  return line;
}

std::string readTargetStateLine(std::string_view targetText, bool firstInstall,
                                const std::atomic<bool>* stop) {
  return targetStateLine(ReadTargetState(targetText, firstInstall, stop));
}

}  // namespace bvl
