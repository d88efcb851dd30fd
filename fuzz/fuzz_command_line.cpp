// The command line's reading of any arguments (the input split at NUL
// bytes): every refusal says why; --json is seen alike by the reading and by
// the look that serves arguments that do not parse; and every "--name value"
// read the same as "--name=value", so that the two spellings the usage text
// offers never lead to different operations.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/command_line.h"
#include "fuzz_support.h"

namespace {

using fuzzing::check;

std::vector<std::string> splitArguments(std::string_view input) {
  std::vector<std::string> args;
  if (input.empty()) return args;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = input.find('\0', start);
    args.emplace_back(input.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return args;
}

bool takesValue(std::string_view arg) {
  return arg == "--target" || arg == "--pillar" || arg == "--backup";
}

// args with each value-taking option and the argument after it joined into
// one "--name=value", from the first argument after the command on.
std::vector<std::string> joined(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && takesValue(args[i]) && i + 1 < args.size()) {
      out.push_back(args[i] + "=" + args[i + 1]);
      ++i;
    } else {
      out.push_back(args[i]);
    }
  }
  return out;
}

bool same(const bvl::cli::Arguments& a, const bvl::cli::Arguments& b) {
  return a.command == b.command && a.target == b.target &&
         a.firstInstall == b.firstInstall && a.pillar == b.pillar &&
         a.backup == b.backup && a.yes == b.yes && a.json == b.json;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > 4096) return 0;
  const std::vector<std::string> args = splitArguments(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const auto parsed = bvl::cli::parseArguments(args);
  if (!parsed) {
    check(!parsed.error().message().empty());
  } else {
    check(bvl::cli::asksForJson(args) == parsed->json);
    using bvl::cli::Command;
    if (parsed->command == Command::Install) check(!parsed->pillar.empty());
    if (parsed->command == Command::Restore) check(!parsed->backup.empty());
  }

  // An option where the command belongs takes the argument after it as its
  // value, as anywhere else, so the two spellings differ there; neither
  // names an operation.
  if (!args.empty() && takesValue(args[0])) return 0;
  const std::vector<std::string> other = joined(args);
  const auto again = bvl::cli::parseArguments(other);
  check(parsed.has_value() == again.has_value());
  if (parsed) {
    check(same(*parsed, *again));
  } else {
    check(parsed.error().message() == again.error().message());
  }
  return 0;
}
