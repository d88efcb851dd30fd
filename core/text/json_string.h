// JSON string text: reading one string token and writing one string. Every
// reader and writer of JSON in the program goes through these, so strings are
// decoded, escaped and reported alike everywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/error.h"

namespace bvl {

// Decodes one JSON string token, both quotes included, as a strict reader
// does: the escapes \" \\ \/ \b \f \n \r \t and \uXXXX are resolved and
// surrogate pairs joined. Bytes that are not UTF-8 and \u surrogates without
// their partner each become U+FFFD instead of failing. Offsets in error
// messages are tokenOffset plus the offending byte's index in the token, so a
// reader can report them against its whole document.
Result<std::string> decodeJSONString(std::string_view token,
                                     std::int64_t tokenOffset = 0);

// Decodes the string token that starts at text[pos] by the same rules and
// with the same errors, appending its text to out; the token ends at its
// closing quote, so a reader need not find that quote first. On success pos
// is just past the closing quote. Offsets in error messages are textOffset
// plus the offending byte's index in text.
Result<void> appendDecodedJSONString(std::string& out, std::string_view text,
                                     std::size_t& pos,
                                     std::int64_t textOffset = 0);

// The same reading of a string that starts at text[pos], with the same
// errors, for strings of any length: only checked, nothing kept, in pieces
// of a MiB with a look at the stop flag between them (kReadingStopped,
// core/text/stop_flag.h, once it is set).
Result<void> checkJSONString(std::string_view text, std::size_t& pos,
                             std::int64_t textOffset,
                             const std::atomic<bool>* stop);

// The start of what decodeJSONString makes of a token known to decode: at
// least bytes of its text, or all of it when shorter. Only as much of the
// token is read as that takes, a MiB at a time with a look at the stop flag
// between, so that a long string costs neither the time nor the memory of
// its whole text.
Result<std::string> decodeJSONStringStart(std::string_view token,
                                          std::size_t bytes,
                                          const std::atomic<bool>* stop);

// Appends text as a JSON string in double quotes. Quote and backslash get a
// backslash; \b \f \n \r \t are used where they exist and \u00xx for other
// bytes below 0x20; < > & become \u003c \u003e \u0026 and U+2028, U+2029
// \u2028, \u2029 so the output is safe inside HTML and JavaScript. All else is
// raw UTF-8, slash included. Each byte that is not part of valid UTF-8 is
// written as \ufffd, which reads back as the U+FFFD the reader makes of it.
void appendJSONString(std::string& out, std::string_view text);

// The wording of JSON syntax errors, for this file and the JSON reader:
// "invalid character 'q' in string escape code at offset 5". The context says
// what was being read ("in string literal", "looking for beginning of
// value", ...).
Error jsonInvalidCharacterError(unsigned char c, std::string_view context,
                                std::int64_t offset);
Error jsonUnexpectedEndError();

}  // namespace bvl
