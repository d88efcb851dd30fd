#include "core/text/json_string.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/text/ascii.h"
#include "core/text/stop_flag.h"
#include "core/text/unicode.h"

namespace bvl {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The bytes that JSON strings write as a backslash and a letter, and the
// letters.
constexpr std::string_view kEscapedBytes = "\"\\/\b\f\n\r\t";
constexpr std::string_view kEscapeLetters = "\"\\/bfnrt";

// A byte as the error messages show it: 'q', '\n', '\x01', '\''.
std::string quoteCharacter(unsigned char c) {
  static constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
  static constexpr std::string_view kLetters = "abfnrtv";
  std::string out = "'";
  if (const auto at = kControls.find(static_cast<char>(c));
      at != std::string_view::npos) {
    out += '\\';
    out += kLetters[at];
  } else if (c == '\'') {
    out += "\\'";
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    out += "\\x";
    ascii::appendHex(out, c, 2);
  }
  out += '\'';
  return out;
}

// The four hex digits of a \u escape starting at token[i] (just past the
// 'u'), or an error naming the first byte that is missing or not hex.
Result<char32_t> readHex4(std::string_view token, std::size_t i,
                          std::int64_t tokenOffset) {
  char32_t value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (k >= token.size()) return fail(jsonUnexpectedEndError());
    const int digit = ascii::hexValue(token[k]);
    if (digit < 0) {
      return fail(jsonInvalidCharacterError(
          static_cast<unsigned char>(token[k]),
          "in \\u hexadecimal character escape",
          tokenOffset + static_cast<std::int64_t>(k)));
    }
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value;
}

// The low half of a surrogate pair written as \uXXXX at token[i], or 0 when
// no such escape is there; the caller then replaces the high half alone.
char32_t lowSurrogateAt(std::string_view token, std::size_t i) {
  if (token.size() - i < 6 || token[i] != '\\' || token[i + 1] != 'u') {
    return 0;
  }
  char32_t value = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int digit = ascii::hexValue(token[k]);
    if (digit < 0) return 0;
    value = (value << 4) | static_cast<char32_t>(digit);
  }
  return value >= 0xDC00 && value <= 0xDFFF ? value : 0;
}

bool isPlainStringByte(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The index of the first byte at or after i that is not plain, or the size.
// Eight bytes are tested at a time: on little-endian machines the lowest
// flagged byte of each test below is exact (a borrow can only flag bytes
// above a true hit), which is all the scan needs.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    while (text.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      const std::uint64_t quote = word ^ (kOnes * '"');
      const std::uint64_t backslash = word ^ (kOnes * '\\');
      const std::uint64_t flagged =
          (((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
           ((backslash - kOnes) & ~backslash) | word) &
          kHighs;
      if (flagged != 0) return i + std::countr_zero(flagged) / 8;
      i += 8;
    }
  }
  while (i < text.size() &&
         isPlainStringByte(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  return i;
}

// Past i, which follows a plain run: the end of the plain bytes and
// well-formed UTF-8 characters that follow, stopping at a byte that is
// neither.
std::size_t wellFormedRunEnd(std::string_view text, std::size_t i) {
  while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
    const Utf8Char character = decodeUtf8Char(text, i);
    if (character.malformed()) break;  // the caller replaces it
    i = plainRunEnd(text, i + character.length);
  }
  return i;
}

// Decodes the escape whose backslash is text[i] and moves i past it. A lone
// surrogate, or a high one not followed by its low half, becomes U+FFFD.
Result<void> appendEscape(std::string& out, std::string_view text,
                          std::size_t& i, std::int64_t textOffset) {
  if (i + 1 == text.size()) return fail(jsonUnexpectedEndError());
  const unsigned char escape = static_cast<unsigned char>(text[i + 1]);
  i += 2;
  if (const auto at = kEscapeLetters.find(static_cast<char>(escape));
      at != std::string_view::npos) {
    out.push_back(kEscapedBytes[at]);
    return {};
  }
  if (escape != 'u') {
    return fail(jsonInvalidCharacterError(
        escape, "in string escape code",
        textOffset + static_cast<std::int64_t>(i - 1)));
  }
  auto value = readHex4(text, i, textOffset);
  if (!value) return fail(value.error());
  i += 4;
  char32_t codePoint = *value;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
    const char32_t low = codePoint <= 0xDBFF ? lowSurrogateAt(text, i) : 0;
    if (low != 0) {
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
      i += 6;
    } else {
      codePoint = kReplacementCharacter;
    }
  }
  appendUtf8(out, codePoint);
  return {};
}

// appendDecodedJSONString's reading a window at a time: runs of plain
// bytes and well-formed UTF-8 end at most a MiB on, where the stop flag is
// looked at, and a character the window's end cut is taken whole from the
// text. kKeep appends the text to *out, and ends once it holds enough
// bytes; otherwise the string is only checked.
template <bool kKeep>
Result<void> readWindowed(std::string* out, std::string_view text,
                          std::size_t& pos, std::int64_t textOffset,
                          StopLooks& looks, std::size_t enough) {
  const auto offsetOf = [&](std::size_t i) {
    return textOffset + static_cast<std::int64_t>(i);
  };
  if (pos >= text.size()) return fail(jsonUnexpectedEndError());
  if (text[pos] != '"') {
    return fail(jsonInvalidCharacterError(static_cast<unsigned char>(text[pos]),
                                          "looking for beginning of string",
                                          offsetOf(pos)));
  }
  std::string escaped;  // an escape's text where nothing is kept
  std::string* const escapeOut = kKeep ? out : &escaped;
  std::size_t i = pos + 1;
  for (;;) {
    if (looks.stopAt(static_cast<std::int64_t>(i))) {
      return fail(std::string(kReadingStopped));
    }
    if (kKeep && out->size() >= enough) return {};
    const std::size_t window =
        std::min(text.size(), i + static_cast<std::size_t>(kStopStride));
    const std::string_view part = text.substr(0, window);
    const std::size_t runStart = i;
    i = wellFormedRunEnd(part, plainRunEnd(part, i));
    if constexpr (kKeep) out->append(text, runStart, i - runStart);
    if (i == text.size()) return fail(jsonUnexpectedEndError());
    if (i == window) continue;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      pos = i + 1;
      return {};
    }
    if (c < 0x20) {
      return fail(
          jsonInvalidCharacterError(c, "in string literal", offsetOf(i)));
    }
    if (c >= 0x80) {
      const Utf8Char character = decodeUtf8Char(text, i);
      if (!character.malformed()) {
        if constexpr (kKeep) out->append(text, i, character.length);
        i += character.length;
      } else {
        // A byte that is not UTF-8 decodes as U+FFFD on its own.
        if constexpr (kKeep) appendUtf8(*out, kReplacementCharacter);
        ++i;
      }
      continue;
    }
    escaped.clear();
    if (auto decoded = appendEscape(*escapeOut, text, i, textOffset);
        !decoded) {
      return fail(decoded.error());
    }
  }
}

}  // namespace

Result<void> checkJSONString(std::string_view text, std::size_t& pos,
                             std::int64_t textOffset,
                             const std::atomic<bool>* stop) {
  StopLooks looks(stop, static_cast<std::int64_t>(pos));
  return readWindowed<false>(nullptr, text, pos, textOffset, looks, 0);
}

Result<std::string> decodeJSONStringStart(std::string_view token,
                                          std::size_t bytes,
                                          const std::atomic<bool>* stop) {
  std::string out;
  std::size_t pos = 0;
  StopLooks looks(stop, 0);
  auto read = readWindowed<true>(&out, token, pos, 0, looks, bytes);
  if (!read) return fail(read.error());
  return out;
}

Error jsonInvalidCharacterError(unsigned char c, std::string_view context,
                                std::int64_t offset) {
  return errorf("invalid character %s %s at offset %d",
                {quoteCharacter(c), context, offset});
}

Error jsonUnexpectedEndError() { return Error("unexpected end of JSON input"); }

Result<std::string> decodeJSONString(std::string_view token,
                                     std::int64_t tokenOffset) {
  std::string out;
  std::size_t i = 0;
  if (auto read = appendDecodedJSONString(out, token, i, tokenOffset); !read) {
    return fail(read.error());
  }
  if (i != token.size()) {
    return fail(jsonInvalidCharacterError(
        static_cast<unsigned char>(token[i]), "after top-level value",
        tokenOffset + static_cast<std::int64_t>(i)));
  }
  return out;
}

Result<void> appendDecodedJSONString(std::string& out, std::string_view text,
                                     std::size_t& pos,
                                     std::int64_t textOffset) {
  const auto offsetOf = [&](std::size_t i) {
    return textOffset + static_cast<std::int64_t>(i);
  };
  if (pos >= text.size()) return fail(jsonUnexpectedEndError());
  if (text[pos] != '"') {
    return fail(jsonInvalidCharacterError(static_cast<unsigned char>(text[pos]),
                                          "looking for beginning of string",
                                          offsetOf(pos)));
  }
  std::size_t i = plainRunEnd(text, pos + 1);
  if (i < text.size() && text[i] == '"') {
    // Most strings are plain through and through.
    out.append(text, pos + 1, i - (pos + 1));
    pos = i + 1;
    return {};
  }
  // Plain bytes and well-formed UTF-8 are copied as they are, one append
  // per run.
  for (std::size_t runStart = pos + 1;;
       runStart = i, i = plainRunEnd(text, i)) {
    i = wellFormedRunEnd(text, i);
    out.append(text, runStart, i - runStart);
    if (i == text.size()) return fail(jsonUnexpectedEndError());

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"') {
      pos = i + 1;
      return {};
    }
    if (c < 0x20) {
      return fail(
          jsonInvalidCharacterError(c, "in string literal", offsetOf(i)));
    }
    if (c >= 0x80) {
      // A byte that is not UTF-8 decodes as U+FFFD on its own.
      appendUtf8(out, kReplacementCharacter);
      ++i;
      continue;
    }
    if (auto decoded = appendEscape(out, text, i, textOffset); !decoded) {
      return fail(decoded.error());
    }
  }
}

void appendJSONString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t runStart = i;
    while (i < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!isPlainStringByte(c) || c == '<' || c == '>' || c == '&') break;
      ++i;
    }
    out.append(text, runStart, i - runStart);
    if (i == text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const Utf8Char character = decodeUtf8Char(text, i);
      if (character.codePoint == 0x2028 || character.codePoint == 0x2029) {
        out += character.codePoint == 0x2028 ? "\\u2028" : "\\u2029";
      } else if (character.malformed()) {
        // Not UTF-8: the replacement character, escaped so the fault shows.
        out += "\\ufffd";
      } else {
        appendUtf8(out, character.codePoint);
      }
      i += character.length;
      continue;
    }
    ++i;
    if (const auto at = kEscapedBytes.find(static_cast<char>(c));
        at != std::string_view::npos) {
      out += '\\';
      out += kEscapeLetters[at];
    } else {
      // Other control bytes, and < > &.
      out += "\\u00";
      ascii::appendHex(out, c, 2);
    }
  }
  out.push_back('"');
}

}  // namespace bvl
