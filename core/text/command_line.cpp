#include "core/text/command_line.h"

#include <algorithm>
#include <array>
#include <optional>
#include <ranges>
#include <utility>
#include <vector>

#include "core/text/pillar_code.h"

namespace bvl::cli {
namespace {

enum Option : unsigned {
  kTarget = 1u << 0,
  kFirstInstall = 1u << 1,
  kPillar = 1u << 2,
  kBackup = 1u << 3,
};

struct CommandForm {
  std::string_view name;
  Command command;
  unsigned allowed;   // of Option
  unsigned required;  // of Option
};

constexpr std::array<CommandForm, 6> kCommands = {{
    {"check", Command::Check, 0, 0},
    {"status", Command::Status, kTarget | kFirstInstall, kTarget},
    {"install", Command::Install, kTarget | kFirstInstall | kPillar,
     kTarget | kPillar},
    {"remove", Command::Remove, kTarget | kFirstInstall, kTarget},
    {"list", Command::List, 0, 0},
    {"restore", Command::Restore, kTarget | kFirstInstall | kBackup,
     kTarget | kBackup},
}};

struct OptionForm {
  std::string_view name;
  Option option;
  bool takesValue;
};

constexpr std::array<OptionForm, 4> kOptions = {{
    {"--target", kTarget, true},
    {"--first-install", kFirstInstall, false},
    {"--pillar", kPillar, true},
    {"--backup", kBackup, true},
}};

bool isHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?";
}

// The arguments that stand where a command or an option may, without the
// values of options: a folder or a backup may well be named -h or --json.
std::vector<std::string_view> optionPlaces(std::span<const std::string> args) {
  std::vector<std::string_view> places;
  for (std::size_t i = 0; i < args.size(); ++i) {
    places.push_back(args[i]);
    const auto option = std::ranges::find(kOptions, args[i], &OptionForm::name);
    if (option != kOptions.end() && option->takesValue) ++i;
  }
  return places;
}

}  // namespace

bool asksForJson(std::span<const std::string> args) {
  const std::vector<std::string_view> places = optionPlaces(args);
  return std::ranges::find(places, "--json") != places.end();
}

Result<Arguments> parseArguments(std::span<const std::string> args) {
  Arguments parsed;
  parsed.json = asksForJson(args);
  const std::vector<std::string_view> places = optionPlaces(args);
  if (args.empty() || std::ranges::any_of(places, isHelp)) return parsed;
  if ((args[0] == "--version" || args[0] == "-V") &&
      std::ranges::all_of(
          places | std::views::drop(1),
          [](std::string_view arg) { return arg == "--json"; })) {
    parsed.command = Command::Version;
    return parsed;
  }
  const auto chosen = std::ranges::find(kCommands, args[0], &CommandForm::name);
  if (chosen == kCommands.end()) {
    return fail(errorf("알 수 없는 명령입니다: %s", {args[0]}));
  }
  parsed.command = chosen->command;

  unsigned given = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--yes" || arg == "-y") {
      parsed.yes = true;
      continue;
    }
    if (arg == "--json") {
      parsed.json = true;
      continue;
    }
    std::optional<std::string_view> inlineValue;
    if (const auto eq = arg.find('=');
        arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const auto option = std::ranges::find(kOptions, arg, &OptionForm::name);
    if (option == kOptions.end()) {
      return fail(errorf("알 수 없는 옵션입니다: %s", {args[i]}));
    }
    if ((chosen->allowed & option->option) == 0) {
      return fail(errorf("%s 명령에는 %s 옵션을 쓸 수 없습니다",
                         {chosen->name, option->name}));
    }
    if ((given & option->option) != 0) {
      return fail(errorf("%s 옵션을 두 번 지정했습니다", {option->name}));
    }
    given |= option->option;
    if (!option->takesValue) {
      if (inlineValue) {
        return fail(errorf("%s 옵션은 값을 받지 않습니다", {option->name}));
      }
      parsed.firstInstall = true;
      continue;
    }
    std::string value;
    if (inlineValue) {
      value = std::string(*inlineValue);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(errorf("%s 옵션에 값이 없습니다", {option->name}));
    }
    if (value.empty()) {
      return fail(errorf("%s 옵션에 값이 없습니다", {option->name}));
    }
    switch (option->option) {
      case kTarget:
        parsed.target = std::move(value);
        break;
      case kBackup:
        parsed.backup = std::move(value);
        break;
      case kPillar: {
        auto code = ParsePillarCode(value);
        if (!code) {
          return fail(
              errorf("--pillar 값을 쓸 수 없습니다: %w", {code.error()}));
        }
        parsed.pillar = std::move(*code);
        break;
      }
      case kFirstInstall:
        break;
    }
  }
  for (const OptionForm& option : kOptions) {
    if ((chosen->required & option.option) != 0 &&
        (given & option.option) == 0) {
      return fail(errorf("%s 명령에는 %s 옵션이 필요합니다",
                         {chosen->name, option.name}));
    }
  }
  return parsed;
}

std::string usageText(std::string_view program) {
  return "사용법: " + std::string(program) +
         " <명령> [옵션]\n"
         "  check\n"
         "  status  --target 폴더 [--first-install]\n"
         "  install --target 폴더 [--first-install] --pillar 코드\n"
         "  remove  --target 폴더 [--first-install]\n"
         "  list\n"
         "  restore --backup 백업 --target 폴더 [--first-install]\n"
         "  --help | /?    --version\n"
         "공통 옵션: --yes (묻지 않고 진행), --json (결과를 JSON 한 줄로)\n"
         "종료 코드: 0 성공, 2 잘못된 인수, 3 거부(쓰지 않음), 4 실패 후 "
         "롤백 완료, 5 실패 후 롤백 불완전, 6 취소\n";
}

}  // namespace bvl::cli
