/*
 * Tests the backup manifest's JSON writer and reader: the exact text writeManifestJSON produces,
 * reading it back to an equal manifest, how strings are escaped, how keys are matched, and which
 * wrong types or malformed documents readManifestJSON refuses.
 */
#include "core/text/backup_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace bvl {
namespace {

TEST(ManifestJSONTest, WritesTheExactLayout) {
  BackupManifest manifest;
  manifest.Version = 1;
  manifest.InstallerFamilyID = "brisvel.veldrin.installer.v1";
  manifest.App = "Brisvel - Veldrin 자동병합기";
  manifest.AppVersion = "1.0.0";
  manifest.ModName = "Brisvel - Veldrin";
  manifest.ModVersion = "1.0.0";
  manifest.Kind = "BeforeInstall";
  manifest.CreatedAt = "2024-01-31T23:59:59+09:00";
  manifest.DataRoot = "C:\\Mods\\A&B <x>\\data";
  manifest.TargetMode = "mod";
  manifest.NeverDeleteAutomatically = true;
  manifest.Entries = {
      {"hd/a.timelines", true, 12, std::string(64, 'a')},
      {"hd/vfx/colorlight/gold2.texture", false, 0, ""},
  };
  // Key spellings are mixed: version, neverDeleteAutomatically and entries start lowercase while
  // the rest start uppercase. The second entry, with an empty sha256, has no sha256 line at all.
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"InstallerFamilyID\": \"brisvel.veldrin.installer.v1\",\n"
      "  \"App\": \"Brisvel - Veldrin 자동병합기\",\n"
      "  \"AppVersion\": \"1.0.0\",\n"
      "  \"ModName\": \"Brisvel - Veldrin\",\n"
      "  \"ModVersion\": \"1.0.0\",\n"
      "  \"Kind\": \"BeforeInstall\",\n"
      "  \"CreatedAt\": \"2024-01-31T23:59:59+09:00\",\n"
      "  \"DataRoot\": \"C:\\\\Mods\\\\A\\u0026B \\u003cx\\u003e\\\\data\",\n"
      "  \"TargetMode\": \"mod\",\n"
      "  \"neverDeleteAutomatically\": true,\n"
      "  \"entries\": [\n"
      "    {\n"
      "      \"relativePath\": \"hd/a.timelines\",\n"
      "      \"existed\": true,\n"
      "      \"size\": 12,\n"
      "      \"sha256\": \"" +
      std::string(64, 'a') +
      "\"\n"
      "    },\n"
      "    {\n"
      "      \"relativePath\": \"hd/vfx/colorlight/gold2.texture\",\n"
      "      \"existed\": false,\n"
      "      \"size\": 0\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(writeManifestJSON(manifest), expected);

  auto read = readManifestJSON(expected);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, manifest);

  manifest.Entries.clear();
  const std::string empty = writeManifestJSON(manifest);
  // An empty entry list is written as null, not as an empty array.
  EXPECT_TRUE(empty.ends_with("  \"entries\": null\n}\n")) << empty;
}

TEST(ManifestJSONTest, TextsSurviveEscaping) {
  BackupManifest manifest;
  // Control characters and U+2028/U+2029 are escaped, while the Korean text stays as raw UTF-8,
  // and the string reads back byte for byte.
  manifest.DataRoot =
      std::string("D:\\모드\\\"q\"\t\x01\x1f") + "\xe2\x80\xa8\xe2\x80\xa9&<>";
  const std::string text = writeManifestJSON(manifest);
  EXPECT_NE(text.find(R"(\"q\"\t\u0001\u001f\u2028\u2029\u0026\u003c\u003e)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("모드"), std::string::npos);
  auto read = readManifestJSON(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->DataRoot, manifest.DataRoot);

  manifest.DataRoot = "bad\xff";
  EXPECT_NE(writeManifestJSON(manifest).find(R"("bad\ufffd")"),
            std::string::npos);
}

TEST(ManifestJSONTest, KeysMatchExactlyOrElseWithoutLetterCase) {
  // Keys in any letter case fill the same fields, a null entry becomes a default BackupEntry, and
  // unknown keys are skipped.
  auto lower = readManifestJSON(
      R"({"version":2,"installerfamilyid":"f","TARGETMODE":"mod",)"
      R"("ENTRIES":[{"RELATIVEPATH":"a/b","Existed":true,"SIZE":3,)"
      R"("SHA256":"x"},null],"unknown":[1,2]})");
  ASSERT_TRUE(lower) << lower.error().message();
  EXPECT_EQ(lower->Version, 2);
  EXPECT_EQ(lower->InstallerFamilyID, "f");
  EXPECT_EQ(lower->TargetMode, "mod");
  ASSERT_EQ(lower->Entries.size(), 2u);
  EXPECT_EQ(lower->Entries[0], (BackupEntry{"a/b", true, 3, "x"}));
  EXPECT_EQ(lower->Entries[1], BackupEntry{});

  // When both an exact and a case-folded key appear, the exact one wins whatever the order.
  auto both = readManifestJSON(R"({"Kind":"exact","kind":"folded"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->Kind, "exact");

  // Null values leave the defaults in place, and a document that is just null reads as a default
  // manifest.
  auto nulls = readManifestJSON(R"({"version":null,"entries":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, BackupManifest{});
  EXPECT_TRUE(readManifestJSON("null"));
}

TEST(ManifestJSONTest, WrongTypesAndBadJSONAreRefused) {
  const char* refused[] = {
      R"({"version":"1"})",
      R"({"version":1.5})",
      R"({"version":1e2})",
      R"({"version":9223372036854775808})",
      R"({"VERSION":true})",
      R"({"DataRoot":5})",
      R"({"neverDeleteAutomatically":"true"})",
      R"({"entries":{}})",
      R"({"entries":[1]})",
      R"({"entries":[{"existed":"true"}]})",
      R"({"entries":[{"size":"3"}]})",
      R"({"entries":[{"sha256":5}]})",
      R"([])",
      R"({"version":1,})",
      "",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(readManifestJSON(text)) << text;
  }
  // The size field accepts negative numbers; only the JSON type is checked here.
  auto negative = readManifestJSON(R"({"entries":[{"size":-5}]})");
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->Entries[0].Size, -5);
}

}  // namespace
}  // namespace bvl
