// Runs the parsing cases of the public JSONTestSuite collection: y_ files
// must be accepted, n_ files refused, by the reader and the validator alike.
// The i_ files leave the answer open; the reader's documented answer is
// checked: refused when the file is not UTF-8 at all (UTF-16, or a byte order
// mark before the value), else accepted, with bad UTF-8 and lone surrogates
// read as U+FFFD and numbers of any size kept as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/text/json_reader.h"
#include "core/text/json_validate.h"

namespace bvl {
namespace {

namespace fs = std::filesystem;

// The folder named by BVL_JSONTESTSUITE_DIR, or an empty path.
fs::path suiteFolder() {
  const char* value = std::getenv("BVL_JSONTESTSUITE_DIR");
  if (value == nullptr || *value == '\0') return {};
  std::string path = value;
#ifdef _WIN32
  // Under Wine the build passes the Linux path; drive Z: maps the root.
  if (path.front() == '/') {
    std::ranges::replace(path, '/', '\\');
    path = "Z:" + path;
  }
#endif
  return fs::path(path);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool expectRefusedOpenCase(const std::string& name) {
  return name.find("UTF-16") != std::string::npos ||
         name.find("utf16") != std::string::npos ||
         name.find("BOM") != std::string::npos;
}

TEST(JSONTestSuiteTest, EveryParsingCaseGetsItsAnswer) {
  const fs::path folder = suiteFolder();
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) {
    GTEST_SKIP() << "JSONTestSuite not found: set BVL_JSONTESTSUITE_DIR to "
                    "its test_parsing folder";
  }

  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") {
      files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);

  int counts[3] = {0, 0, 0};  // y, n, i
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    const std::string text = readFile(path);
    const auto parsed = parseJSON(text);
    const std::string answer =
        parsed ? "accepted" : "refused: " + parsed.error().message();
    // The validator gives the reader's answer, and proves every accepted
    // case by its block pass alone, with every set of instructions.
    const auto validated = validateJSON(text);
    EXPECT_EQ(
        validated ? "accepted" : "refused: " + validated.error().message(),
        answer)
        << name;
    for (const auto with : json_validate_detail::usableBlockInstructions()) {
      EXPECT_EQ(json_validate_detail::blockPassProvesValid(text, false, with),
                parsed.has_value())
          << name << " instructions " << static_cast<int>(with);
    }
    switch (name[0]) {
      case 'y':
        ++counts[0];
        EXPECT_TRUE(parsed.has_value()) << name << " " << answer;
        break;
      case 'n':
        ++counts[1];
        EXPECT_FALSE(parsed.has_value()) << name << " " << answer;
        break;
      case 'i':
        ++counts[2];
        EXPECT_EQ(parsed.has_value(), !expectRefusedOpenCase(name))
            << name << " " << answer;
        break;
      default:
        ADD_FAILURE() << "unexpected file " << name;
    }
  }
  // An emptied or misnamed folder must not pass unnoticed.
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

}  // namespace
}  // namespace bvl
