// The validators against the paths they stand in for: validateJSON against
// parseJSON, validateJSONC against stripJSONC then parseJSON. Both must give
// the same answer, error text and stage included, for every input; the
// block pass must also prove the usual files valid by itself, or the fast
// path would be taken for nothing.
#include "core/text/json_validate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/text/json_reader.h"
#include "core/text/jsonc_normaliser.h"
#include "tests/support/timeline_generator.h"

namespace bvl {
namespace {

using namespace std::string_literals;
using json_validate_detail::blockPassProvesValid;

std::string expectedJSON(std::string_view text) {
  const auto parsed = parseJSON(text);
  return parsed ? "valid" : parsed.error().message();
}

std::string answerJSON(std::string_view text) {
  const auto valid = validateJSON(text);
  return valid ? "valid" : valid.error().message();
}

std::string expectedJSONC(std::string_view text) {
  const auto stripped = stripJSONC(text);
  if (!stripped) return "normalising: " + stripped.error().message();
  const auto parsed = parseJSON(*stripped);
  return parsed ? "valid" : "reading: " + parsed.error().message();
}

std::string answerJSONC(std::string_view text) {
  const auto valid = validateJSONC(text);
  if (valid) return "valid";
  const bool normalising =
      valid.error().stage == JSONCValidationError::Stage::Normalising;
  return (normalising ? "normalising: " : "reading: ") +
         valid.error().error.message();
}

// The pass runs with the best instructions the processor has; every other
// set must answer the same.
void expectSameProofWithEveryInstructionSet(std::string_view text) {
  using json_validate_detail::BlockInstructions;
  for (const bool jsonc : {false, true}) {
    const bool baseline =
        blockPassProvesValid(text, jsonc, BlockInstructions::kBaseline);
    for (const auto with : json_validate_detail::usableBlockInstructions()) {
      EXPECT_EQ(blockPassProvesValid(text, jsonc, with), baseline)
          << "instructions " << static_cast<int>(with) << " jsonc " << jsonc
          << ", text: " << text;
    }
  }
}

// Each answer must match, and a text the block pass proves valid must be
// valid: the exact path never sees those.
void expectSameAnswers(std::string_view text) {
  expectSameProofWithEveryInstructionSet(text);
  const std::string json = expectedJSON(text);
  EXPECT_EQ(answerJSON(text), json) << text;
  EXPECT_EQ(json_validate_detail::walkJSON(text).has_value(), json == "valid")
      << text;
  if (blockPassProvesValid(text, false)) {
    EXPECT_EQ(json, "valid") << text;
  }

  const std::string jsonc = expectedJSONC(text);
  EXPECT_EQ(answerJSONC(text), jsonc) << text;
  // The normaliser in place, as the target's reading uses it.
  std::string buffer(text);
  const auto inPlace = stripJSONCInPlace(buffer.data(), buffer.size());
  const auto copied = stripJSONC(text);
  ASSERT_EQ(inPlace.has_value(), copied.has_value()) << text;
  if (copied) {
    EXPECT_EQ(std::string_view(buffer).substr(0, *inPlace), *copied) << text;
  }
  if (blockPassProvesValid(text, true)) {
    EXPECT_EQ(jsonc, "valid") << text;
  }
}

// Texts where a validator that skips ahead is tempted to answer early, each
// with what both paths make of it.
TEST(JSONValidateTest, TrickyTextsGetTheReferenceAnswer) {
  const std::string texts[] = {
      // strict grammar
      "",
      " ",
      "{}",
      "[]",
      "[[]]",
      "{\"a\":[]}",
      "[1,2]",
      "[1 2]",
      "[1,]",
      "[,]",
      "{,}",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "[}",
      "{]",
      "]",
      "}",
      "[1]]",
      "{}}",
      "[1]x",
      "1 2",
      "\"a\" \"b\"",
      "\"a\":1",
      "[\"a\":1]",
      "{\"a\":1:2}",
      "{\"a\",1}",
      "[1,,2]",
      // scalars
      "0",
      "-0",
      "01",
      "-",
      "-a",
      "1.",
      "1.e5",
      "1e",
      "1e+",
      "1e+5",
      "1E-5x",
      ".5",
      "+1",
      "1x",
      "0x1",
      "truex",
      "true1",
      "tru",
      "trUe",
      "nul",
      "null",
      "false",
      "fals",
      "[true,false,null]",
      "[truefalse]",
      "1\"a\"",
      "123456789012345678901234567890",
      "1e400",
      // strings
      "\"abc",
      "\"a\\\"\"",
      "\"a\\\\\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\ud800\"",
      "\"\\ud83d\\ude00\"",
      "\"\\x\"",
      "\"\\",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\x01\"",
      "\"\x7f\xff\xc0\"",
      "[\"a\\/b\"]",
      // bytes outside strings
      "\x01",
      "[1,\x01 2]",
      "\f1",
      "[1]\0"s,
      "\xEF\xBB\xBF{}",
      "{}\xEF",
      // comments and trailing commas, for the JSONC reading
      "// c\n{}",
      "/* c */ {}",
      "{} // c",
      "{} /* c",
      "/*/ x */1",
      "/**/1",
      "1/2",
      "1/",
      "/",
      "[1, /* x */ ]",
      "{\"a\":1, // c\n}",
      "[1 /* c */ , ]",
      "1/**/2",
      "1/*\n*/2",
      "-/**/1",
      "tr/**/ue",
      "\"a\"/**/\"b\"",
      "[1,/**/,]",
      "[1,, ]",
      "{} ,",
      "{},]",
      "[1,] // x",
      "[\"// not a comment\"]",
      "[\"/* nor this\"] /* but this */",
      "{\"a\"/* c */:/* d */1}",
      "[1// c\r\n,2]",
      "[1\r// c\n]",
      "\xEF\xBB\xBF// c\n[1,]",
      "\xEF\xBB\xBF\xEF\xBB\xBF[]",
      "[\"a\\",
      "/* unclosed \"string",
      "\"unclosed /* comment",
      "[1,]\"",
  };
  for (const std::string& text : texts) expectSameAnswers(text);
}

// Long enough that strings, comments, escapes and errors fall on every side
// of a 64-byte block boundary.
TEST(JSONValidateTest, EveryPlaceAroundBlockBoundaries) {
  const std::string pieces[] = {
      "\"abc\"",   "\"a\\\"b\"", "\"a\\u00e9\"", "123.5e-2", "true",
      "[1,]",      "{\"k\":1}",  "/* c */",      "// c\n",   "\"x\x01\"",
      "\"a\\qb\"", "1/**/2",     "\"/*\"",       "\"\\\\\"", "\"\xff\"",
  };
  for (const std::string& piece : pieces) {
    for (int pad = 50; pad <= 70; ++pad) {
      const std::string text =
          "[" + std::string(static_cast<std::size_t>(pad), ' ') + piece + "]";
      expectSameAnswers(text);
      expectSameAnswers(text.substr(0, text.size() - 1));
    }
  }
}

// Whole class timelines, realistic and adversarial, and the same texts with
// one byte changed, inserted or removed at many places.
TEST(JSONValidateTest, GeneratedTimelinesAndTheirMutations) {
  std::mt19937 random(7);
  constexpr std::string_view kBytes = "{}[]:,\"\\/* \n\t0-.eE+tfnu\x01\xef";
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const std::string realistic =
        testgen::generateRealisticTimeline(seed, 20000).text;
    const std::string adversarial =
        testgen::generateAdversarialTimeline(seed).text;
    // The usual files take the fast path all the way.
    EXPECT_TRUE(blockPassProvesValid(realistic, true)) << seed;
    EXPECT_EQ(answerJSONC(realistic), "valid");
    expectSameAnswers(adversarial);

    for (const std::string* text : {&realistic, &adversarial}) {
      for (int n = 0; n < 60; ++n) {
        const std::size_t at = random() % text->size();
        const std::string mutated =
            testgen::mutatedAt(*text, at, kBytes, random);
        expectSameAnswers(mutated);
      }
    }
  }
}

TEST(JSONValidateTest, DeepNesting) {
  constexpr int kDepth = 100000;
  const std::string lists = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "0" + std::string(kDepth, '}');
  // Lists and objects in turn: the walk keeps each open one's kind in a bit,
  // and a wrong bit past a word's end would close the wrong kind.
  std::string mixed;
  for (int i = 0; i < kDepth / 2; ++i) mixed += "[{\"a\":";
  std::string closing;
  for (int i = 0; i < kDepth / 2; ++i) closing += "}]";
  std::string swapped = mixed + "0" + closing;
  swapped[swapped.size() - 200] = '}';
  for (const std::string& text :
       {lists, objects, lists.substr(1), objects.substr(0, objects.size() - 1),
        "[" + lists + ",]", mixed + "0" + closing, swapped,
        mixed + "0" + closing.substr(0, closing.size() - 129)}) {
    expectSameAnswers(text);
  }
  EXPECT_TRUE(blockPassProvesValid(lists, false));
  EXPECT_TRUE(blockPassProvesValid(objects, false));
}

}  // namespace
}  // namespace bvl
