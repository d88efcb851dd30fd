// listJSONCObjectProperties over an object picked by the first input byte:
// the offsets are ordered and point at what they name, each value rescans to
// the same end, and nothing past the closing brace matters. Where the
// one-pass listing answers, the end scan and the two listings it stands for
// answer alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>

#include "core/text/jsonc_scanner.h"

namespace {

// Byte 0 picks which '{' starts the object (an ASCII byte: the first one);
// byte 1 either lets the scanner find its end (ASCII) or picks an arbitrary
// end, so that broken spans are tried too.
struct Input {
  std::string_view text;
  std::int64_t start;
  std::int64_t end;
};

Input splitInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {{}, 0, 0};
  const std::string_view text(reinterpret_cast<const char*>(data) + 2,
                              size - 2);
  const auto length = std::ssize(text);
  std::int64_t start = 0;
  for (int skip = data[0] & 0x80 ? data[0] & 0x7F : 0;; --skip) {
    const auto brace = text.find('{', static_cast<std::size_t>(start));
    if (brace == std::string_view::npos) break;
    start = static_cast<std::int64_t>(brace);
    if (skip == 0) break;
    ++start;
  }
  std::int64_t end = length - (data[1] & 0x7F) % (length + 1);
  if (!(data[1] & 0x80)) {
    const auto found = bvl::scanJSONCValueEnd(text, start, length);
    if (found) end = *found;
  }
  return {text, start, end};
}

}  // namespace

void checkOnePass(const Input& in, std::string_view nestedKey) {
  const auto once = bvl::listJSONCObjectInOnePass(in.text, in.start, nestedKey);
  if (!once) return;
  const auto end =
      bvl::scanJSONCValueEnd(in.text, in.start, std::ssize(in.text));
  if (!end || *end != once->End) __builtin_trap();
  const auto listed = bvl::listJSONCObjectProperties(in.text, in.start, *end);
  if (!listed) __builtin_trap();
  const auto nested =
      std::find_if(listed->begin(), listed->end(),
                   [&](const auto& p) { return p.Key == nestedKey; });
  if (nested == listed->end()) {
    if (once->Property || once->Nested) __builtin_trap();
    return;
  }
  if (once->Property != *nested) __builtin_trap();
  if (in.text[nested->ValueStart] != '{') {
    if (once->Nested) __builtin_trap();
    return;
  }
  const auto inner = bvl::listJSONCObjectProperties(in.text, nested->ValueStart,
                                                    nested->ValueEnd);
  if (!once->Nested || !inner || *inner != *once->Nested) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const Input in = splitInput(data, size);
  checkOnePass(in, size % 2 == 0 ? "a" : "timelines");
  const auto got = bvl::listJSONCObjectProperties(in.text, in.start, in.end);

  // Only the bytes up to end may matter.
  if (in.end >= 0 && in.end <= std::ssize(in.text)) {
    const auto copy =
        std::make_unique<char[]>(static_cast<std::size_t>(in.end));
    std::copy(in.text.begin(), in.text.begin() + in.end, copy.get());
    const auto cut = bvl::listJSONCObjectProperties(
        std::string_view(copy.get(), static_cast<std::size_t>(in.end)),
        in.start, in.end);
    if (got.has_value() != cut.has_value()) __builtin_trap();
    if (got ? *got != *cut : got.error().message() != cut.error().message()) {
      __builtin_trap();
    }
  }
  if (!got) return 0;

  const std::int64_t limit = in.end - 1;
  std::int64_t previous = in.start;
  for (const bvl::jsoncObjectProperty& p : *got) {
    if (p.PropertyStart <= previous || p.PropertyStart >= p.ValueStart ||
        p.ValueStart > p.ValueEnd || p.ValueEnd > limit) {
      __builtin_trap();
    }
    if (in.text[p.PropertyStart] != '"') __builtin_trap();
    if (p.CommaAfterValue != -1 &&
        (p.CommaAfterValue < p.ValueEnd || p.CommaAfterValue >= limit ||
         in.text[p.CommaAfterValue] != ',')) {
      __builtin_trap();
    }
    const auto keyEnd = bvl::scanJSONStringEnd(in.text, p.PropertyStart, limit);
    if (!keyEnd || *keyEnd >= p.ValueStart) __builtin_trap();
    const auto key = bvl::decodeJSONStringToken(
        in.text.substr(p.PropertyStart, *keyEnd - p.PropertyStart));
    if (!key || *key != p.Key) __builtin_trap();
    const auto valueEnd = bvl::scanJSONCValueEnd(in.text, p.ValueStart, limit);
    if (!valueEnd || *valueEnd != p.ValueEnd) __builtin_trap();
    previous = p.CommaAfterValue != -1 ? p.CommaAfterValue : p.ValueEnd - 1;
  }
  return 0;
}
