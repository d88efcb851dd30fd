/*
 * Checks the command-line parser through a helper that turns each parse result into one comparable
 * line. The line holds the command as a number followed by only the options that were set, or
 * "error: " and the parser's message. Table-driven cases cover every command with its options, the
 * help and version forms, and the refusals. A last test checks that the usage text names the
 * program and the exit codes.
 */
#include "core/text/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bvl::cli {
namespace {

// What a command line parses to, in one line, or its error.
std::string parsed(const std::vector<std::string>& args) {
  const auto result = parseArguments(args);
  if (!result) return "error: " + result.error().message();
  const Arguments& a = *result;
  // The command prints as its underlying integer, so the expected strings follow the enumerator
  // order the cases show: 0 for no command or help, 1 for version, then check, status, install,
  // remove, list and restore as 2 to 7.
  std::string shown = std::to_string(static_cast<int>(a.command));
  // Unset fields are left out, so "3" alone means status with no options, and set flags always
  // appear in this fixed order whatever their order on the command line.
  if (!a.target.empty()) shown += " target=" + a.target;
  if (a.firstInstall) shown += " first";
  if (!a.pillar.empty()) shown += " pillar=" + a.pillar;
  if (!a.backup.empty()) shown += " backup=" + a.backup;
  if (a.yes) shown += " yes";
  if (a.json) shown += " json";
  return shown;
}

TEST(CommandLine, ReadsEachCommandWithItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The install case shows the pillar value normalised, with "Gold 2" coming back as "gold2",
  // while a "=" value such as the target may hold a space and is kept as given.
  const Case cases[] = {
      {{}, "0"},
      {{"/?"}, "0"},
      {{"list", "-h"}, "0"},
      {{"install", "--help"}, "0"},
      {{"--version"}, "1"},
      {{"check", "--json"}, "2 json"},
      {{"status", "--target", "C:\\mods\\M"}, "3 target=C:\\mods\\M"},
      {{"install", "--pillar=Gold 2", "--target=D:\\m x", "--first-install",
        "-y"},
       "4 target=D:\\m x first pillar=gold2 yes"},
      {{"remove", "--yes", "--json", "--target", "M"}, "5 target=M yes json"},
      {{"list"}, "6"},
      // A value is never help or --json; both may stand beside help and
      // the version.
      {{"install", "--target", "-h", "--pillar", "gold2"},
       "4 target=-h pillar=gold2"},
      {{"status", "--target", "--json"}, "3 target=--json"},
      {{"--json", "-?"}, "0 json"},
      {{"-V", "--json"}, "1 json"},
      {{"restore", "--backup", "20261216_010203_BeforeInstall", "--target",
        "M"},
       "7 target=M backup=20261216_010203_BeforeInstall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // SCOPED_TRACE prints the argument list with any failure, since the expected strings alone do
    // not say which case broke.
    EXPECT_EQ(parsed(c.args), c.want);
  }
}

TEST(CommandLine, RefusesEveryMistakeWithItsReason) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A first argument that is not a command is refused as an unknown command, and that includes an
  // option given first; --version followed by anything but --json is refused the same way.
  const Case cases[] = {
      {{"instal"}, "error: 알 수 없는 명령입니다: instal"},
      {{"--target", "M"}, "error: 알 수 없는 명령입니다: --target"},
      // The version takes nothing but --json beside it.
      {{"--version", "list"}, "error: 알 수 없는 명령입니다: --version"},
      // Only a long option carries its value after "=".
      {{"status", "target=M"}, "error: 알 수 없는 옵션입니다: target=M"},
      {{"status", "--target", "M", "--colour", "red1"},
       "error: 알 수 없는 옵션입니다: --colour"},
      {{"list", "--target", "M"},
       "error: list 명령에는 --target 옵션을 쓸 수 없습니다"},
      {{"status", "--target"}, "error: --target 옵션에 값이 없습니다"},
      {{"status", "--target="}, "error: --target 옵션에 값이 없습니다"},
      {{"status", "--target", "a", "--target", "b"},
       "error: --target 옵션을 두 번 지정했습니다"},
      {{"remove", "--first-install=yes", "--target", "M"},
       "error: --first-install 옵션은 값을 받지 않습니다"},
      {{"install", "--target", "M"},
       "error: install 명령에는 --pillar 옵션이 필요합니다"},
      {{"restore", "--target", "M"},
       "error: restore 명령에는 --backup 옵션이 필요합니다"},
      {{"install", "--target", "M", "--pillar", "purple1"},
       "error: --pillar 값을 쓸 수 없습니다: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Refusals are matched by prefix only, so the pillar case can stop at the colon without fixing
    // how the rejected value is shown.
    EXPECT_TRUE(parsed(c.args).starts_with(c.want)) << parsed(c.args);
  }
}

TEST(CommandLine, UsageNamesTheProgramAndEveryExitCode) {
  const std::string usage = usageText("tool.exe");
  EXPECT_TRUE(usage.starts_with("사용법: tool.exe <명령> [옵션]\n"));
  // Each exit code is looked for with a trailing space after the digit.
  for (const char* code : {"0 ", "2 ", "3 ", "4 ", "5 ", "6 "}) {
    EXPECT_NE(usage.find(code), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace bvl::cli
