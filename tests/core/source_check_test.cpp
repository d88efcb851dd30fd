/*
 * Tests the source-package check: the fixed list of 93 required paths from expectedSourceFiles,
 * BaselinePath joining, and ValidateSource run over a demo package. The package is written once
 * per suite into a temporary folder. The fixture's helpers record every path they change in
 * spoiled_, and TearDown rewrites those paths from the in-memory package, so each test starts from
 * an intact copy. failure() turns ValidateSource's result into a single string, "<passed>" on
 * success, so most tests compare one message. The timeline cases reuse the same fixture through a
 * parameterised subclass.
 */
#include "core/source_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/file_hash.h"
#include "core/fs.h"
#include "core/text/jsonc_normaliser.h"
#include "core/text/package_layout.h"
#include "core/text/path_text.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace bvl {
namespace {

namespace stdfs = std::filesystem;

// Backslashed relative paths in the form expectedSourceFiles returns; kAmazonData is the first
// required entry (files[0]) and kAmazonVanilla is files[84].
constexpr std::string_view kAmazonData =
    "data\\hd\\character\\player\\amazon\\animation\\combined.timelines";
constexpr std::string_view kAmazonVanilla =
    "installer_sources\\vanilla\\hd\\character\\player\\amazon\\animation\\"
    "combined.timelines";
constexpr std::string_view kBlue1Texture =
    "installer_sources\\colorlight\\hd\\vfx\\colorlight\\blue1.texture";

// Builds the path from char8_t so std::filesystem reads the bytes as UTF-8 rather than through the
// narrow code page used for plain std::string on Windows.
stdfs::path fromUtf8(std::string_view path) {
  return stdfs::path(std::u8string(
      reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

TEST(ExpectedSourceFilesTest, NinetyThreeDistinctPathsInByteOrder) {
  const auto files = expectedSourceFiles();
  // is_sorted uses std::string's operator<, which compares characters as unsigned bytes, so this
  // pins byte order rather than any letter-case-insensitive order.
  ASSERT_EQ(files.size(), 93u);
  EXPECT_TRUE(std::ranges::is_sorted(files));
  // On a sorted list any duplicate would be adjacent, so finding none proves all 93 paths are
  // distinct.
  EXPECT_EQ(std::ranges::adjacent_find(files), files.end());
  for (const auto& file : files) {
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
  }

  // The indices fix the block sizes: 8 data timelines (0–7), 3 data colorlight files (8–10), 73
  // colorlight sources (11–83), 8 vanilla timelines (84–91) and modinfo.json last, 8+3+73+8+1 =
  // 93.
  EXPECT_EQ(files[0], kAmazonData);
  EXPECT_EQ(files[7],
            "data\\hd\\character\\player\\warlock\\animation\\"
            "combined.timelines");
  EXPECT_EQ(files[8], "data\\hd\\vfx\\colorlight\\color_light.texture");
  EXPECT_EQ(files[9], "data\\hd\\vfx\\colorlight\\drop_light_gold2.particles");
  EXPECT_EQ(files[10], "data\\hd\\vfx\\colorlight\\gold2.texture");
  const std::string colourLight =
      "installer_sources\\colorlight\\hd\\vfx\\colorlight\\";
  EXPECT_EQ(files[11], colourLight + "blue1.texture");
  EXPECT_EQ(files[14], colourLight + "color_light.texture");
  EXPECT_EQ(files[18], colourLight + "drop_light_blue1.particles");
  EXPECT_EQ(files[53], colourLight + "drop_light_yellow3.particles");
  EXPECT_EQ(files[54], colourLight + "gold1.texture");
  EXPECT_EQ(files[83], colourLight + "yellow3.texture");
  EXPECT_EQ(files[84], kAmazonVanilla);
  EXPECT_EQ(files[91],
            "installer_sources\\vanilla\\hd\\character\\player\\warlock\\"
            "animation\\combined.timelines");
  EXPECT_EQ(files[92], "modinfo.json");

  // The slashed form must keep the same order, because ValidateSource's slashed keys are compared
  // against this sequence below. That is not automatic: '\\' sorts above digits and capitals while
  // '/' sorts below them.
  std::vector<std::string> forward;
  for (const auto& file : files) forward.push_back(withSlashes(file));
  EXPECT_TRUE(std::ranges::is_sorted(forward));
}

TEST(BaselinePathTest, JoinsTheVanillaTimelineAndCleans) {
  const std::string tail =
      "\\installer_sources\\vanilla\\hd\\character\\player\\paladin\\"
      "animation\\combined.timelines";
  // The second call shows forward slashes, a doubled separator and a trailing separator in the
  // root all cleaned to the same backslashed result.
  EXPECT_EQ(BaselinePath("C:\\Tools\\Brisvel", "paladin"),
            "C:\\Tools\\Brisvel" + tail);
  EXPECT_EQ(BaselinePath("C:/Tools//Brisvel/", "paladin"),
            "C:\\Tools\\Brisvel" + tail);
}

// One demo package under %TEMP% per suite, since writing it is slow under
// Wine. Each test spoils it in one way through the helpers below, which note
// what they touch, and TearDown puts the package's files there back.
class SourceCheckTest : public ::testing::Test {
 protected:
  static const std::vector<PackageFile>& package() {
    // Built on first use through a function-local static. On failure the test is marked failed and
    // an empty list is returned, so later tests report missing files instead of crashing.
    static const std::vector<PackageFile> files = [] {
      auto built = demoSourcePackage();
      if (!built) {
        ADD_FAILURE() << built.error().message();
        return std::vector<PackageFile>();
      }
      return *built;
    }();
    return files;
  }

  static void SetUpTestSuite() {
    folder_.emplace("bvl_source_check");
    root_ = folder_->root();
    // Writes every package file once for the whole suite; root_ is kept as a string because
    // ValidateSource takes the root as text.
    const auto written = writePackageFiles(root_, package());
    if (!written) ADD_FAILURE() << written.error().message();
  }

  static void TearDownTestSuite() { folder_.reset(); }

  // For each spoiled path, deletes whatever stands there now (file, folder or link) and rewrites
  // every package file at or below it. Spoiling "data" therefore brings back all data files, while
  // a path outside the package, such as notes.txt, is only removed.
  void TearDown() override {
    for (const std::string& spoiled : spoiled_) {
      std::error_code ignored;
      // Errors are ignored so that restoring continues with the remaining paths.
      stdfs::remove_all(at(spoiled), ignored);
      std::vector<PackageFile> original;
      for (const auto& file : package()) {
        // The trailing '/' keeps a spoiled "data" from also matching a sibling name that merely
        // starts with "data".
        if (file.path == spoiled || file.path.starts_with(spoiled + "/")) {
          original.push_back(file);
        }
      }
      const auto written = writePackageFiles(root_, original);
      ASSERT_TRUE(written.has_value()) << written.error().message();
    }
  }

  static stdfs::path at(std::string_view relative) {
    return fromUtf8(root_) / fromUtf8(withSlashes(std::string(relative)));
  }

  // The path of a file or folder that the test is about to change.
  stdfs::path spoil(std::string_view relative) {
    // Recorded before anything is touched, so TearDown restores the path even when the change that
    // follows fails halfway.
    spoiled_.push_back(withSlashes(std::string(relative)));
    return at(relative);
  }

  void write(std::string_view relative, std::string_view bytes) {
    // trunc makes shorter content replace the old bytes completely; binary keeps the bytes free of
    // newline translation.
    std::ofstream out(spoil(relative), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << relative;
  }

  void remove(std::string_view relative) {
    std::error_code error;
    // remove_all handles files and whole folders alike, so the same helper removes "data" and a
    // single texture.
    stdfs::remove_all(spoil(relative), error);
    ASSERT_FALSE(error) << relative << ": " << error.message();
  }

  // The message of the failure that the check must report.
  static std::string failure() {
    const auto state = ValidateSource(root_);
    if (state.has_value()) return "<passed>";
    return state.error().message();
  }

  // Shared by every test in the suite; spoiled_ is per test because gtest builds a new fixture
  // object for each test.
  static inline std::optional<test::TempFolder> folder_;
  static inline std::string root_;
  std::vector<std::string> spoiled_;
};

TEST_F(SourceCheckTest, DemoPackageFingerprintsEveryRequiredFile) {
  const auto state = ValidateSource(root_);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  ASSERT_EQ(state->Files.size(), 93u);
  std::vector<std::string> keys;
  for (const auto& [key, digest] : state->Files) {
    keys.push_back(key);
    // A SHA-256 digest as lowercase hex is 32 bytes times 2 characters, 64 in all.
    EXPECT_EQ(digest.size(), 64u) << key;
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos)
        << key << ": " << digest;
  }
  std::vector<std::string> expected;
  for (const auto& file : expectedSourceFiles()) {
    expected.push_back(withSlashes(file));
  }
  // Keys must come in exactly the slashed expectedSourceFiles order, with no extras and none
  // missing.
  EXPECT_EQ(keys, expected);
  // Each digest belongs to its own file's bytes, and the check left them
  // as they were.
  for (const auto& file : package()) {
    // Each digest must equal the hash of that file's package bytes, and rereading the file
    // afterwards shows the check did not change it.
    EXPECT_EQ(state->Files.at(file.path), sha256Hex(file.bytes)) << file.path;
    std::ifstream in(at(file.path), std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(now, file.bytes) << file.path;
  }
}

TEST_F(SourceCheckTest, ExtraFilesChangeNothing) {
  const auto before = ValidateSource(root_);
  ASSERT_TRUE(before.has_value()) << before.error().message();
  // Extra files beside required ones, plus an extra folder, must leave the result identical to the
  // run before them.
  write("notes.txt", "");
  write("data\\hd\\vfx\\colorlight\\red1.texture", "extra");
  write("installer_sources\\colorlight\\hd\\vfx\\colorlight\\purple1.texture",
        "");
  stdfs::create_directories(spoil("installer_sources\\vanilla\\hd\\extra"));
  const auto after = ValidateSource(root_);
  ASSERT_TRUE(after.has_value()) << after.error().message();
  EXPECT_EQ(*after, *before);
}

TEST_F(SourceCheckTest, MissingDataFolderIsReportedFirst) {
  remove("data");
  // With both data and modinfo.json gone, the message about the data folder is expected, not the
  // missing-file one.
  remove("modinfo.json");
  EXPECT_EQ(failure(), "EXE 옆 data 폴더가 없습니다");
}

TEST_F(SourceCheckTest, DataThatIsAFileIsNoDataFolder) {
  remove("data");
  write("data", "not a folder");
  EXPECT_EQ(failure(), "EXE 옆 data 폴더가 없습니다");
}

TEST_F(SourceCheckTest, FirstMissingFileInByteOrderIsNamed) {
  // modinfo.json sorts last and kAmazonData first, so the first message names kAmazonData; once
  // the package's first file's bytes are written back, the next missing file in byte order is
  // named instead.
  remove("modinfo.json");
  remove(kAmazonData);
  EXPECT_EQ(failure(), "필수 source 누락: " + std::string(kAmazonData));
  write(kAmazonData, package().front().bytes);
  EXPECT_EQ(failure(), "필수 source 누락: modinfo.json");
}

TEST_F(SourceCheckTest, DirectoryAtRequiredPathIsNotAllowed) {
  remove(kBlue1Texture);
  // A folder standing where a required file belongs gets its own message, distinct from a missing
  // file.
  stdfs::create_directory(spoil(kBlue1Texture));
  EXPECT_EQ(failure(),
            "허용되지 않는 source 형태: " + std::string(kBlue1Texture));
}

TEST_F(SourceCheckTest, EmptyRequiredFileIsRefusedOneByteIsNot) {
  // Only emptiness is refused: a single arbitrary byte in a texture passes, because textures are
  // hashed but not parsed.
  write(kBlue1Texture, "");
  EXPECT_EQ(failure(), "0 byte source: " + std::string(kBlue1Texture));
  write(kBlue1Texture, "x");
  EXPECT_EQ(failure(), "<passed>");
}

// A texture is only hashed, so without the limit a giant one would pass
// after hours of hashing. Sparse: nothing is written.
TEST_F(SourceCheckTest, FileOverFourGibibytesFailsAtOnceByName) {
  write(kBlue1Texture, "x");
  // (4 << 30) + 1 = 4,294,967,297 bytes, one byte over 4 GiB.
  stdfs::resize_file(at(kBlue1Texture), (std::uintmax_t{4} << 30) + 1);
  EXPECT_EQ(failure(),
            "설치 원본 파일이 너무 큽니다: " + std::string(kBlue1Texture));
}

// The table shows two kinds of outcome: a failed status look counts as the item being absent,
// while hash and open-read failures come back as the planned error message itself.
TEST_F(SourceCheckTest, FileSystemErrorsPassUnchangedOrCountAsMissing) {
  using fs::faults::Op;
  struct Case {
    Op op;
    int nth;
    std::string message;
  };
  // The first status is data's own, the second the first required file's;
  // the first file is opened once to hash it, then again to parse it.
  const Case cases[] = {
      {Op::Status, 1, "EXE 옆 data 폴더가 없습니다"},
      {Op::Status, 2, "필수 source 누락: " + std::string(kAmazonData)},
      {Op::Hash, 1, "planned failure"},
      {Op::OpenRead, 2, "planned failure"},
  };
  for (const Case& c : cases) {
    // failAt makes the nth call of the given operation return the given error; reset after each
    // case keeps a planned fault from carrying into the next case.
    fs::faults::failAt(c.op, c.nth, Error("planned failure"));
    EXPECT_EQ(failure(), c.message) << static_cast<int>(c.op) << " " << c.nth;
    fs::faults::reset();
  }
}

#ifdef _WIN32
// Some Wine versions report success without making the link.
bool makeLink(const stdfs::path& link, const stdfs::path& target, DWORD flags) {
  // Success needs both a nonzero return and attributes on the new link. The unprivileged flag asks
  // Windows to create the link without elevated rights.
  return CreateSymbolicLinkW(
             link.c_str(), target.c_str(),
             flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
         GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}
#endif

TEST_F(SourceCheckTest, SymbolicLinksAreNotFollowed) {
#ifdef _WIN32
  // A link to a valid file at a required path is refused, while a data
  // folder that is a link to a real folder is accepted.
  const stdfs::path texture = spoil(kBlue1Texture);
  // Both names are spoiled, so TearDown deletes the moved file and rewrites the texture from the
  // package.
  const stdfs::path elsewhere = spoil("elsewhere.texture");
  stdfs::rename(texture, elsewhere);
  if (!makeLink(texture, elsewhere, 0)) {
    GTEST_SKIP() << "CreateSymbolicLinkW made no link here (Wine 8 makes none)";
  }
  EXPECT_EQ(failure(),
            "허용되지 않는 source 형태: " + std::string(kBlue1Texture));
  // DeleteFileW on a file link removes the link itself, leaving elsewhere.texture for TearDown to
  // delete.
  DeleteFileW(texture.c_str());

  const stdfs::path data = spoil("data");
  const stdfs::path realData = spoil("real_data");
  // TearDown later removes real_data and rewrites data from the package, so the moved folder does
  // not linger.
  stdfs::rename(data, realData);
  ASSERT_TRUE(makeLink(data, realData, SYMBOLIC_LINK_FLAG_DIRECTORY));
  EXPECT_EQ(failure(), "<passed>");
  // Removed as a link, before anything could follow it.
  RemoveDirectoryW(data.c_str());
#else
  GTEST_SKIP() << "Windows links only";
#endif
}

struct TimelineCase {
  std::string label;
  std::string_view relative;  // which timeline of the package to replace
  std::string text;
  std::string message;  // "<passed>" when the check must pass
};

// One event object whose name is the counted prefix followed by the index, for example index 2
// gives the name ending in "_2".
std::string pillarEvent(int index) {
  return "{\"name\":\"brisvel_glasswick_veldrin_" + std::to_string(index) +
         "\",\"type\":\"SpawnVFX\"}";
}

// Joins count events with commas and no trailing comma: pillarEvents(3) gives three objects
// separated by two commas, ready to sit inside a JSON array.
std::string pillarEvents(int count) {
  std::string events;
  for (int i = 0; i < count; ++i) {
    if (i > 0) events += ",";
    events += pillarEvent(i);
  }
  return events;
}

// Puts the events in hth_dead's animationEvents array, with an empty hth_death beside it that must
// not be confused with hth_dead.
std::string shippedWithEvents(const std::string& events) {
  return "{\"timelines\":{\"hth_death\":{},\"hth_dead\":{\"animationEvents\":"
         "[" +
         events + "]}}}";
}

// Events that do not count: not objects, a name that is not a text, a key
// or prefix in the wrong letter case.
const std::string kUncounted =
    "\"brisvel_glasswick_veldrin_7\",7,null,[" + pillarEvent(7) +
    "],{\"name\":[\"brisvel_glasswick_veldrin_7\"]},{\"name\":7},"
    "{\"Name\":\"brisvel_glasswick_veldrin_7\"},"
    "{\"name\":\"Brisvel_glasswick_veldrin_7\"},{\"type\":\"SpawnVFX\"}";

// Only the data timeline must have an hth_dead object holding exactly 7 counted events; the
// vanilla copy passes without hth_dead, but both need a timelines object. With a repeated hth_dead
// key, the later empty one counts, giving zero events.
std::vector<TimelineCase> timelineCases() {
  const std::string data(kAmazonData);
  const std::string vanilla(kAmazonVanilla);
  const std::string countError = "기본 data 빛기둥 이벤트 수 오류: " + data;
  const std::string hthDeadError = "기본 data hth_dead 누락: " + data;
  return {
      {"SevenPillarEventsPass", kAmazonData, shippedWithEvents(pillarEvents(7)),
       "<passed>"},
      {"SixPillarEvents", kAmazonData, shippedWithEvents(pillarEvents(6)),
       countError},
      {"EightPillarEvents", kAmazonData, shippedWithEvents(pillarEvents(8)),
       countError},
      {"UncountedEventsBesideSeven", kAmazonData,
       shippedWithEvents(pillarEvents(7) + "," + kUncounted), "<passed>"},
      {"UncountedEventsBesideSix", kAmazonData,
       shippedWithEvents(pillarEvents(6) + "," + kUncounted), countError},
      {"EventsAsObjectCountZero", kAmazonData,
       "{\"timelines\":{\"hth_dead\":{\"animationEvents\":{\"a\":" +
           pillarEvent(0) + "}}}}",
       countError},
      {"NoEventsCountZero", kAmazonData, "{\"timelines\":{\"hth_dead\":{}}}",
       countError},
      {"CommentsAndTrailingCommas", kAmazonData,
       "// shipped\n{\"timelines\":{/* x "
       "*/\"hth_dead\":{\"animationEvents\":[" +
           pillarEvents(7) + ",],},},}",
       "<passed>"},
      {"LastOfRepeatedHthDeadCounts", kAmazonData,
       "{\"timelines\":{\"hth_dead\":{\"animationEvents\":[" + pillarEvents(7) +
           "]},\"hth_dead\":{}}}",
       countError},
      {"ShippedWithoutHthDead", kAmazonData,
       "{\"timelines\":{\"hth_death\":{}}}", hthDeadError},
      {"ShippedHthDeadNotAnObject", kAmazonData,
       "{\"timelines\":{\"hth_dead\":[" + pillarEvents(7) + "]}}",
       hthDeadError},
      {"HthDeadKeyIsCaseSensitive", kAmazonData,
       "{\"timelines\":{\"HTH_DEAD\":{\"animationEvents\":[" + pillarEvents(7) +
           "]}}}",
       hthDeadError},
      {"VanillaWithoutHthDeadPasses", kAmazonVanilla,
       "{\"timelines\":{\"hth_death\":{}}}", "<passed>"},
      {"VanillaWithoutTimelines", kAmazonVanilla, "{\"hth_dead\":{}}",
       "source timelines 누락: " + vanilla},
      {"TimelinesNotAnObject", kAmazonData,
       "{\"timelines\":[{\"hth_dead\":{}}]}", "source timelines 누락: " + data},
      {"NullDocumentHasNoTimelines", kAmazonVanilla, " null ",
       "source timelines 누락: " + vanilla},
  };
}

// Inherits SourceCheckTest, so each case's rewritten timeline is restored by the same TearDown.
class SourceTimelineTest : public SourceCheckTest,
                           public ::testing::WithParamInterface<TimelineCase> {
};

TEST_P(SourceTimelineTest, ReportsTheTimelinesProblem) {
  const TimelineCase& c = GetParam();
  write(c.relative, c.text);
  EXPECT_EQ(failure(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, SourceTimelineTest, ::testing::ValuesIn(timelineCases()),
    [](const ::testing::TestParamInfo<TimelineCase>& param) {
      // gtest requires each generated name to be unique and made only of letters, digits and
      // underscores, which is why the labels use no spaces.
      return param.param.label;
    });

TEST_F(SourceCheckTest, InvalidJSONWrapsTheReadersError) {
  const std::string prefix =
      "source JSON 오류 " + std::string(kAmazonVanilla) + ": ";
  // Each text is parsed under the vanilla timeline; the error's message must be the prefix
  // followed by a non-empty cause message, so the reader's own error is wrapped rather than
  // replaced.
  for (const std::string text :
       {"{\"timelines\":", "{\"timelines\":{}} x", "[{\"timelines\":{}}]",
        "\"timelines\"", "\xEF\xBB\xBF\xEF\xBB\xBF{}"}) {
    write(kAmazonVanilla, text);
    const auto state = ValidateSource(root_);
    ASSERT_FALSE(state.has_value()) << text;
    const Error& error = state.error();
    ASSERT_NE(error.cause(), nullptr) << text;
    EXPECT_EQ(error.message(), prefix + error.cause()->message()) << text;
    EXPECT_FALSE(error.cause()->message().empty()) << text;
  }
}

TEST_F(SourceCheckTest, UnclosedCommentFailsWithTheNormalisersMessage) {
  const std::string text = "{\"timelines\":{}} /* never closed";
  write(kAmazonVanilla, text);
  // Unlike the cases above, an unclosed comment fails in the JSONC step, and its message is
  // expected exactly as stripJSONC gives it, without the JSON prefix.
  const auto expected = stripJSONC(text);
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(failure(), expected.error().message());
}

}  // namespace
}  // namespace bvl
