#include "core/text/error.h"

#include <charconv>
#include <exception>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace bvl {
namespace {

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
    const Utf8Char character = decodeUtf8Char(text, i);
    const char32_t codePoint = character.codePoint;
    const std::size_t length = character.length;
    if (character.malformed()) {
      out += "\\x";
      ascii::appendHex(out, static_cast<unsigned char>(text[i]), 2);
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
          ascii::appendHex(out, codePoint, 2);
        } else if (codePoint < 0x10000) {
          out += "\\u";
          ascii::appendHex(out, codePoint, 4);
        } else {
          out += "\\U";
          ascii::appendHex(out, codePoint, 8);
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
