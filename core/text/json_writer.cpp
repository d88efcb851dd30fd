/*
 * Appends JSON text to a caller's string. Each token method first calls beforeValue, which writes
 * the comma and, when indenting, the line break, except right after a key. needComma_ and
 * afterKey_ carry that state from call to call, and open and close keep depth_. value walks a tree
 * with a heap stack of open containers and emits through the same token methods, so tree output
 * and hand-built output look the same.
 */
#include "core/text/json_writer.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "core/text/json_string.h"

namespace bvl {

void appendJSONNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const double magnitude = std::fabs(value);
  // Decides the format, for example 0.25 gives "0.25" in fixed form, and 1e21 or 5e-7 take
  // scientific form.
  const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
  // Long enough for 0.000001 followed by 17 significant digits.
  char buffer[64];
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value,
                            plain ? std::chars_format::fixed
                                  : std::chars_format::scientific)
                  .ptr;
  // Small exponents are written without a padding zero: 1e-7, not 1e-07.
  if (end - buffer >= 4 && end[-4] == 'e' && end[-3] == '-' && end[-2] == '0') {
    end[-2] = end[-1];
    --end;
  }
  out.append(buffer, end);
}

void JSONWriter::newLine() {
  if (indent_.empty()) return;
  out_.push_back('\n');
  for (int level = 0; level < depth_; ++level) out_.append(indent_);
}

void JSONWriter::beforeValue() {
  // The key already wrote any comma and line break, so the value follows the colon directly.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (needComma_) out_.push_back(',');
  // A top-level value gets no leading line break.
  if (depth_ > 0) newLine();
}

void JSONWriter::beginObject() { open('{'); }
void JSONWriter::endObject() { close('}'); }
void JSONWriter::beginList() { open('['); }
void JSONWriter::endList() { close(']'); }

void JSONWriter::open(char bracket) {
  beforeValue();
  out_.push_back(bracket);
  ++depth_;
  // The first child of the new container takes no comma.
  needComma_ = false;
}

void JSONWriter::close(char bracket) {
  // Depth drops before newLine so the closing bracket lines up with its opener. Closing the outer
  // object writes "\n}" with no indent.
  --depth_;
  // needComma_ tells whether the container got any member.
  if (needComma_) newLine();
  out_.push_back(bracket);
  // The closed container counts as one value of its parent.
  needComma_ = true;
}

void JSONWriter::key(std::string_view key) {
  beforeValue();
  appendJSONString(out_, key);
  out_.push_back(':');
  if (!indent_.empty()) out_.push_back(' ');
  afterKey_ = true;
}

void JSONWriter::null() {
  beforeValue();
  out_ += "null";
  needComma_ = true;
}

void JSONWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  needComma_ = true;
}

void JSONWriter::number(double value) {
  beforeValue();
  appendJSONNumber(out_, value);
  needComma_ = true;
}

void JSONWriter::numberText(std::string_view text) {
  beforeValue();
  out_.append(text);
  needComma_ = true;
}

void JSONWriter::text(std::string_view text) {
  beforeValue();
  appendJSONString(out_, text);
  needComma_ = true;
}

void JSONWriter::value(const JSONValue& root) {
  // Open containers with the index of their next child, so depth costs heap
  // rather than stack.
  struct Open {
    const JSONValue* container;
    std::size_t next;
  };
  std::vector<Open> open;
  const JSONValue* current = &root;
  while (current != nullptr) {
    switch (current->kind()) {
      case JSONValue::Kind::Null:
        null();
        break;
      case JSONValue::Kind::Boolean:
        boolean(*current->boolean());
        break;
      case JSONValue::Kind::Number:
        numberText(*current->number());
        break;
      case JSONValue::Kind::Double:
        number(*current->doubleValue());
        break;
      case JSONValue::Kind::Text:
        text(*current->text());
        break;
      case JSONValue::Kind::List:
        beginList();
        open.push_back({current, 0});
        break;
      case JSONValue::Kind::Object:
        beginObject();
        open.push_back({current, 0});
        break;
    }
    // A container just opened is on top, so its first child comes next. Exhausted containers are
    // closed and popped, and the walk ends when none are open.
    current = nullptr;
    while (current == nullptr && !open.empty()) {
      Open& top = open.back();
      if (const JSONList* list = top.container->list()) {
        if (top.next < list->size()) {
          current = &(*list)[top.next++];
          continue;
        }
        endList();
      } else {
        // Only lists and objects are pushed, so anything that is not a list is an object.
        const JSONObject& object = *top.container->object();
        if (top.next < object.size()) {
          const JSONMember& member = object.members()[top.next++];
          key(member.key);
          current = &member.value;
          continue;
        }
        endObject();
      }
      open.pop_back();
    }
  }
}

std::string writeCompactJSON(const JSONValue& value) {
  std::string out;
  // Without an indent, newLine writes nothing, so the output has no white space between tokens.
  JSONWriter(out).value(value);
  return out;
}

}  // namespace bvl
