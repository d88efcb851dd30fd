// stripJSONC against a model that follows the two passes one byte at a time
// with explicit flags, plus what must hold whatever the model says: the
// result is a subsequence of the input and keeps every CR and LF.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/jsonc_normaliser.h"

namespace {

// Pass one drops comments but keeps their line breaks and copies strings as they are; pass two
// drops each comma whose next non-whitespace byte is a closer. An open string or block comment at
// the end gives nullopt, while an open line comment is simply ended by the input's end.
std::optional<std::string> modelStrip(std::string_view in) {
  // A leading UTF-8 byte order mark is removed before either pass.
  if (in.size() >= 3 && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  std::string pass1;
  bool lineComment = false, blockComment = false, inString = false,
       escape = false;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const bool lineBreak = c == '\r' || c == '\n';
    if (lineComment) {
      if (lineBreak) {
        pass1 += c;
        lineComment = false;
      }
    } else if (blockComment) {
      if (c == '*' && i + 1 < in.size() && in[i + 1] == '/') {
        blockComment = false;
        ++i;
      } else if (lineBreak) {
        pass1 += c;
      }
    } else if (inString) {
      pass1 += c;
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      pass1 += c;
      inString = true;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      lineComment = true;
      ++i;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      blockComment = true;
      ++i;
    } else {
      pass1 += c;
    }
  }
  if (inString || blockComment) return std::nullopt;

  std::string pass2;
  inString = escape = false;
  for (std::size_t i = 0; i < pass1.size(); ++i) {
    const char c = pass1[i];
    if (inString) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ',') {
      std::size_t j = i + 1;
      while (j < pass1.size() && (pass1[j] == ' ' || pass1[j] == '\t' ||
                                  pass1[j] == '\r' || pass1[j] == '\n')) {
        ++j;
      }
      if (j < pass1.size() && (pass1[j] == ']' || pass1[j] == '}')) continue;
    }
    pass2 += c;
  }
  return pass2;
}

// Each byte of whole moves the match point at most one step, so part must appear in order, with
// gaps allowed.
bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (const char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

std::ptrdiff_t countLineBreaks(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return c == '\r' || c == '\n'; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto got = bvl::stripJSONC(input);
  const auto want = modelStrip(input);
  if (!want) {
    if (got ||
        got.error().message() != "JSONC 문자열/주석이 닫히지 않았습니다") {
      __builtin_trap();
    }
    return 0;
  }
  if (!got || *got != *want) __builtin_trap();
  // These two checks hold because stripping only removes bytes and never removes a CR or LF.
  if (!isSubsequence(*got, input)) __builtin_trap();
  if (countLineBreaks(*got) != countLineBreaks(input)) __builtin_trap();
  return 0;
}
