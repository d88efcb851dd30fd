#include "core/text/error.h"

#include <charconv>
#include <exception>

#include "core/text/unicode.h"

namespace bvl {
namespace {

void appendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when the
// bytes there are not a well-formed sequence.
int decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  int length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF ||
      (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

void appendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendArg(std::string& out, char verb, const FormatArg& arg) {
  using Kind = FormatArg::Kind;
  switch (arg.kind()) {
    case Kind::Text:
      out += verb == 'q' ? quoteText(arg.text()) : std::string(arg.text());
      return;
    case Kind::Integer:
      appendInteger(out, arg.integer());
      return;
    case Kind::Flag:
      out += arg.integer() != 0 ? "true" : "false";
      return;
    case Kind::Cause:
      out += verb == 'q' ? quoteText(arg.cause().message())
                         : arg.cause().message();
      return;
  }
}

std::string render(std::string_view format,
                   std::initializer_list<FormatArg> args,
                   const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = format[++i];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    if (verb == 'w' && wrapped != nullptr &&
        next->kind() == FormatArg::Kind::Cause && *wrapped == nullptr) {
      *wrapped = &next->cause();
    }
    appendArg(out, verb, *next++);
  }
  return out;
}

}  // namespace

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t codePoint = 0;
    const int length = decodeUtf8(text, i, codePoint);
    if (length == 0) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    switch (codePoint) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (isPrintable(codePoint)) {
          out.append(text.substr(i, length));
        } else if (codePoint < 0x80) {
          out += "\\x";
          appendHex(out, codePoint, 2);
        } else if (codePoint < 0x10000) {
          out += "\\u";
          appendHex(out, codePoint, 4);
        } else {
          out += "\\U";
          appendHex(out, codePoint, 8);
        }
    }
    i += length;
  }
  out.push_back('"');
  return out;
}

std::uint32_t Error::systemCode() const {
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (error->systemCode_ != 0) return error->systemCode_;
  }
  return 0;
}

std::string formatMessage(std::string_view format,
                          std::initializer_list<FormatArg> args) {
  return render(format, args, nullptr);
}

Error errorf(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  Error error(render(format, args, &wrapped));
  if (wrapped != nullptr)
    error.cause_ = std::make_shared<const Error>(*wrapped);
  return error;
}

Error currentExceptionError() {
  std::string what = "unknown";
  try {
    throw;
  } catch (const std::exception& caught) {
    what = caught.what();
  } catch (...) {
  }
  return errorf(kExceptionMessage, {what});
}

}  // namespace bvl
