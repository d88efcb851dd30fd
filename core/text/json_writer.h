// Writing JSON. JSONWriter emits a document token by token, so a record can
// be written with its members in its own field order; writeCompactJSON
// writes a whole value tree. Both escape strings with appendJSONString and
// format numbers with appendJSONNumber, so every JSON text the program
// writes looks alike.
#pragma once

#include <string>
#include <string_view>

#include "core/text/json_value.h"

namespace bvl {

// The shortest decimal text that reads back as the same double. Zero and
// magnitudes from 1e-6 up to but not including 1e21 have no exponent (0, -1,
// 0.25, 2.7, 100000000000000000000); others do (1e+21, 1e-7). No trailing
// ".0". NaN and the infinities have no JSON form and are written as null.
void appendJSONNumber(std::string& out, double value);

// Appends one JSON document to out. The caller calls the methods in an order
// that forms one value; the writer adds the separators.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}
  // Indented output: every member and element on a line of its own, indent
  // repeated once per nesting level, one blank after each colon. Empty
  // containers stay "{}" and "[]".
  JSONWriter(std::string& out, std::string_view indent)
      : out_(out), indent_(indent) {}

  void beginObject();
  void endObject();
  void beginList();
  void endList();
  // The key of the next member; its value follows.
  void key(std::string_view key);

  void null();
  void boolean(bool value);
  void number(double value);
  // A number given as valid JSON number text, written as it is.
  void numberText(std::string_view text);
  void text(std::string_view text);
  // A whole tree, object members in the order they are kept in (by key).
  void value(const JSONValue& value);

 private:
  // Everything between tokens is decided here.
  void beforeValue();
  void open(char bracket);
  void close(char bracket);
  void newLine();

  std::string& out_;
  // Whether the next value or key in the open container needs a comma.
  bool needComma_ = false;
  // Whether a key has just been written, so its value follows the colon.
  bool afterKey_ = false;
  std::string_view indent_;
  int depth_ = 0;
};

// The value as compact JSON: no white space between tokens, object members
// in ascending byte order of their keys, numbers read from a document with
// their source text.
std::string writeCompactJSON(const JSONValue& value);

}  // namespace bvl
