// Properties of the text engine over generated JSONC. The generator writes
// each document together with what the engine must report about it: the
// normalised text, the root's end and every object's property list.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/text/json_string.h"
#include "core/text/jsonc_insert.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/jsonc_scanner.h"

namespace bvl {
namespace {

// start is the offset of '{', end is one past its '}', and properties is the list the scanner must
// return for this object.
struct ExpectedObject {
  std::int64_t start;
  std::int64_t end;
  std::vector<jsoncObjectProperty> properties;
};

struct Document {
  std::string text;
  std::string stripped;        // what stripJSONC must return
  std::int64_t bomLength = 0;  // where scanning starts
  // One past the root value's last byte, before any trailing trivia.
  std::int64_t rootEnd = 0;
  std::vector<ExpectedObject> objects;
};

// Writes valid JSONC with both comment kinds, trailing commas, CR, LF and
// CRLF, and strings that hold comment markers, brackets, commas and escaped
// quotes or backslashes.
class JSONCGenerator {
 public:
  // The same seed always gives the same document, so a failing document can be rebuilt from its
  // seed.
  explicit JSONCGenerator(unsigned seed) : random_(seed) {}

  // The order is: an optional byte order mark, leading trivia, the root, trailing trivia, then
  // maybe a final line comment. The mark goes into text only, since stripJSONC drops it. About 80
  // in 100 roots are objects.
  Document generate() {
    doc_ = Document{};
    if (chance(10)) {
      doc_.text += "\xEF\xBB\xBF";
      doc_.bomLength = 3;
    }
    trivia();
    if (chance(80)) {
      object(0);
    } else {
      value(0);
    }
    // Recorded before the trailing trivia, so it marks the end of the value itself.
    doc_.rootEnd = std::ssize(doc_.text);
    trivia();
    // This line comment has no line break after it, so it ends where the text ends.
    if (chance(20)) emitComment("// last line without a break");
    return doc_;
  }

 private:
  // Uniform in 0..count-1; count must be positive.
  int pick(int count) {
    return std::uniform_int_distribution<int>(0, count - 1)(random_);
  }
  bool chance(int percent) { return pick(100) < percent; }
  std::int64_t position() const { return std::ssize(doc_.text); }

  // For bytes the normaliser keeps, so text and stripped grow together.
  void emit(std::string_view bytes) {
    doc_.text += bytes;
    doc_.stripped += bytes;
  }
  // Comment bytes vanish from the normalised text, except line breaks.
  void emitComment(std::string_view bytes) {
    doc_.text += bytes;
    for (const char c : bytes) {
      if (c == '\r' || c == '\n') doc_.stripped.push_back(c);
    }
  }

  // A lone CR is among the breaks because it too ends a line comment.
  void lineBreak() {
    static constexpr std::string_view kBreaks[] = {"\n", "\r\n", "\r"};
    emit(kBreaks[pick(3)]);
  }

  std::string commentBody(bool multiLine) {
    static constexpr std::string_view kPieces[] = {
        "x",  " ",  "\"", "'", "{",  "}",  "[",  "]",  ",",     ":",
        "//", "/*", "*",  "/", "\\", "한", "**", "\t", "\"a\","};
    std::string body;
    for (int n = pick(6); n > 0; --n) {
      std::string piece(kPieces[pick(std::size(kPieces))]);
      if (multiLine && chance(15)) piece = chance(50) ? "\n" : "\r\n";
      if ((body + piece).find("*/") == std::string::npos) body += piece;
    }
    return body;
  }

  void trivia() {
    // pick(5) - 1 ranges from -1 to 3, so 0 to 3 items are written. Choices 4 and 5 both give
    // block comments, making them twice as likely as any other item.
    for (int n = pick(5) - 1; n > 0; --n) {
      switch (pick(6)) {
        case 0:
          emit(" ");
          break;
        case 1:
          emit("\t\t");
          break;
        case 2:
          lineBreak();
          break;
        case 3:
          // The break after a line comment is emitted as kept bytes, matching the normaliser,
          // which keeps the break that ends the comment.
          emitComment("//" + commentBody(false));
          lineBreak();
          break;
        default:
          emitComment("/*" + commentBody(true) + "*/");
          break;
      }
    }
  }

  // Appends a string token and returns its decoded content.
  std::string string() {
    // token is what the text holds; decoded is what decoding the key must give, such as the
    // surrogate pair becoming four UTF-8 bytes.
    struct Piece {
      std::string_view token;
      std::string_view decoded;
    };
    static constexpr Piece kPieces[] = {
        {"a", "a"},       {"key", "key"},
        {"한글", "한글"}, {"\\\"", "\""},
        {"\\\\", "\\"},   {"//", "//"},
        {"/*", "/*"},     {"*/", "*/"},
        {",]", ",]"},     {",}", ",}"},
        {"{[", "{["},     {"\\u005f", "_"},
        {"\\n", "\n"},    {"\\/", "/"},
        {" ", " "},       {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
    };
    std::string decoded;
    emit("\"");
    for (int n = pick(5); n > 0; --n) {
      const Piece& piece = kPieces[pick(std::size(kPieces))];
      emit(piece.token);
      decoded += piece.decoded;
    }
    emit("\"");
    return decoded;
  }

  void scalar() {
    static constexpr std::string_view kScalars[] = {
        "0", "1", "-1.5", "2.7e-3", "true", "false", "null", "0.03333334"};
    emit(kScalars[pick(std::size(kScalars))]);
  }

  void value(int depth) {
    // From depth 4 on, only scalars and strings are picked, which bounds the nesting.
    const int kind = depth >= 4 ? pick(2) : pick(4);
    switch (kind) {
      case 0:
        scalar();
        break;
      case 1:
        string();
        break;
      case 2:
        object(depth);
        break;
      default:
        array(depth);
        break;
    }
  }

  // A comma after the last member, kept in the text but not normalised.
  bool trailingComma() {
    // Written to text only, because stripJSONC removes a trailing comma.
    if (!chance(30)) return false;
    doc_.text += ",";
    return true;
  }

  void array(int depth) {
    emit("[");
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
      trivia();
      value(depth + 1);
      trivia();
      if (i + 1 < count) {
        emit(",");
      } else {
        trailingComma();
      }
    }
    trivia();
    emit("]");
  }

  void object(int depth) {
    ExpectedObject expected{position(), 0, {}};
    emit("{");
    // A root object gets 1 to 6 properties, so its listing is never empty; nested objects get 0 to
    // 3.
    const int count = depth == 0 ? 1 + pick(6) : pick(4);
    for (int i = 0; i < count; ++i) {
      jsoncObjectProperty property{};
      trivia();
      property.PropertyStart = position();
      // Some keys repeat, so that the first match is what counts.
      if (chance(20)) {
        emit("\"dup\"");
        property.Key = "dup";
      } else {
        property.Key = string();
      }
      trivia();
      emit(":");
      trivia();
      // ValueStart and ValueEnd bracket just the value's bytes, with no trivia on either side.
      property.ValueStart = position();
      value(depth + 1);
      property.ValueEnd = position();
      trivia();
      // -1 means no comma follows. A trailing comma has just been appended, so its offset is
      // position() - 1.
      property.CommaAfterValue = -1;
      if (i + 1 < count) {
        property.CommaAfterValue = position();
        emit(",");
      } else if (trailingComma()) {
        property.CommaAfterValue = position() - 1;
      }
      expected.properties.push_back(std::move(property));
    }
    trivia();
    emit("}");
    expected.end = position();
    // Objects are pushed as they close, so inner objects come before the objects that hold them.
    doc_.objects.push_back(std::move(expected));
  }

  std::mt19937 random_;
  Document doc_;
};

std::vector<Document> generatedDocuments() {
  std::vector<Document> documents;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    documents.push_back(JSONCGenerator(seed).generate());
  }
  return documents;
}

const std::vector<Document>& documents() {
  // Generated once per process and shared by every test below.
  static const std::vector<Document> kDocuments = generatedDocuments();
  return kDocuments;
}

std::int64_t countLineBreakBytes(std::string_view text) {
  return std::ranges::count_if(text,
                               [](char c) { return c == '\r' || c == '\n'; });
}

TEST(JSONCProperties, StripRemovesCommentsAndTrailingCommasOnly) {
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.text);
    const auto stripped = stripJSONC(doc.text);
    ASSERT_TRUE(stripped.has_value()) << stripped.error().message();
    EXPECT_EQ(*stripped, doc.stripped);
    // Comments lose every byte except line breaks, so the break count must not change.
    EXPECT_EQ(countLineBreakBytes(*stripped), countLineBreakBytes(doc.text));
  }
}

TEST(JSONCProperties, RootValueEndsWhereItWasWritten) {
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.text);
    // Starting at bomLength steps over the byte order mark, which is not part of the value.
    const auto end =
        scanJSONCValueEnd(doc.text, doc.bomLength, std::ssize(doc.text));
    ASSERT_TRUE(end.has_value()) << end.error().message();
    EXPECT_EQ(*end, doc.rootEnd);
  }
}

TEST(JSONCProperties, EveryObjectListsItsProperties) {
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.text);
    for (const ExpectedObject& object : doc.objects) {
      // Each object is scanned with its own end as the limit, which must be exactly where it ends.
      const auto end = scanJSONCValueEnd(doc.text, object.start, object.end);
      ASSERT_TRUE(end.has_value()) << end.error().message();
      EXPECT_EQ(*end, object.end);
      const auto listed =
          listJSONCObjectProperties(doc.text, object.start, object.end);
      ASSERT_TRUE(listed.has_value()) << listed.error().message();
      EXPECT_EQ(*listed, object.properties);
      for (const jsoncObjectProperty& p : *listed) {
        EXPECT_LT(p.PropertyStart, p.ValueStart);
        EXPECT_LE(p.ValueStart, p.ValueEnd);
        // PropertyStart is the key's opening quote, so a string scanned from there must end before
        // ValueStart and decode to Key.
        const auto keyEnd =
            scanJSONStringEnd(doc.text, p.PropertyStart, p.ValueStart);
        ASSERT_TRUE(keyEnd.has_value());
        EXPECT_EQ(decodeJSONStringToken(std::string_view(doc.text).substr(
                      p.PropertyStart, *keyEnd - p.PropertyStart)),
                  p.Key);
      }
    }
  }
}

TEST(JSONCProperties, InsertionAddsOnePropertyAndKeepsEveryByte) {
  const std::string_view value = R"({"k":[1,"/*"]})";
  for (const Document& doc : documents()) {
    SCOPED_TRACE(doc.text);
    for (const ExpectedObject& object : doc.objects) {
      // Anchor on each listed key in turn, and on one that is absent.
      std::vector<std::string> anchors{"absent"};
      for (const auto& p : object.properties) anchors.push_back(p.Key);
      for (const std::string& anchor : anchors) {
        const std::string result = insertPropertyAfter(
            doc.text, object.end, object.properties, anchor, "new", value);
        const std::int64_t added = std::ssize(result) - std::ssize(doc.text);
        ASSERT_GT(added, 0);
        // mismatch gives the first differing byte. Taking out added bytes there must restore the
        // input, so the insertion is one run and no other byte changed.
        const auto [inInput, inResult] =
            std::ranges::mismatch(doc.text, result);
        const auto point = inInput - doc.text.begin();
        ASSERT_EQ(result.substr(0, point) + result.substr(point + added),
                  doc.text);

        // The object now lists the new property right after the anchor.
        std::vector<std::string> wantKeys;
        // The new key goes right after the first match of the anchor only; with no match it goes
        // last.
        bool placed = false;
        for (const auto& p : object.properties) {
          wantKeys.push_back(p.Key);
          if (!placed && p.Key == anchor) wantKeys.push_back("new");
          placed = placed || p.Key == anchor;
        }
        if (!placed) wantKeys.push_back("new");
        const auto listed =
            listJSONCObjectProperties(result, object.start, object.end + added);
        ASSERT_TRUE(listed.has_value()) << listed.error().message();
        std::vector<std::string> gotKeys;
        for (const auto& p : *listed) gotKeys.push_back(p.Key);
        EXPECT_EQ(gotKeys, wantKeys) << result;
        // The result must still normalise, so no string or comment is left open.
        EXPECT_TRUE(stripJSONC(result).has_value());
      }
    }
  }
}

}  // namespace
}  // namespace bvl
