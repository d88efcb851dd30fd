#include "main_console/command_run.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bvl_version.h"
#include "core/backup.h"
#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/remove.h"
#include "core/ops/restore.h"
#include "core/path_rules.h"
#include "core/source_check.h"
#include "core/target.h"
#include "core/target_state.h"
#include "core/text/command_line.h"
#include "core/text/json_writer.h"
#include "core/win_text.h"
#include "main_windows/outcome_text.h"
#include "main_windows/shown_text.h"
#include "main_windows/ui_text.h"

namespace bvl::cli {
namespace {

// The command line's own texts; everything else is the window's.
constexpr std::string_view kAskSuffix = " [y/N] ";
constexpr std::string_view kNoOneToAsk =
    "확인할 콘솔이 없어 진행하지 않았습니다. 묻지 않고 진행하려면 --yes "
    "옵션을 주세요.";
constexpr std::string_view kBackupNotFound =
    "백업을 찾을 수 없습니다: %s (list 명령으로 백업 이름을 확인하세요)";
constexpr std::string_view kNoBackups = "백업이 없습니다.";
constexpr std::string_view kRestoreCanceled = "복구를 취소했습니다.";
constexpr std::string_view kUnreadableArgument =
    "인수를 읽을 수 없습니다 (UTF-16 문자가 깨져 있습니다): %s";

struct NotBackFile {
  std::string file;
  std::string reason;
};

// Everything a run tells, shown as text or as JSON.
struct Report {
  ExitCode code = ExitCode::Success;
  std::string text;  // the window's words for the outcome
  std::optional<std::string> error;
  std::string dataRoot;
  std::string backupFolder;
  std::vector<NotBackFile> notRolledBack;
  bool usage = false;  // bad arguments: the usage text follows
  // What only some commands tell.
  std::optional<long long> files;                 // check
  std::optional<std::string> state;               // status
  std::optional<std::vector<std::string>> names;  // list
  std::vector<std::string> codes;                 // remove
};

std::string_view kindName(ExitCode code) {
  switch (code) {
    case ExitCode::Success:
      return "done";
    case ExitCode::BadArguments:
      return "badArguments";
    case ExitCode::Refused:
      return "refused";
    case ExitCode::RolledBack:
      return "rolledBack";
    case ExitCode::RollbackIncomplete:
      return "rollbackIncomplete";
    case ExitCode::Canceled:
      return "canceled";
  }
  return "";
}

std::string_view commandName(Command command) {
  switch (command) {
    case Command::Help:
      return "help";
    case Command::Version:
      return "version";
    case Command::Check:
      return "check";
    case Command::Status:
      return "status";
    case Command::Install:
      return "install";
    case Command::Remove:
      return "remove";
    case Command::List:
      return "list";
    case Command::Restore:
      return "restore";
  }
  return "";
}

// The window breaks its result box's lines with "\r\n"; a console and a
// pipe take line feeds.
std::string lineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

Report refused(Error error, std::string text) {
  Report report;
  report.code = ExitCode::Refused;
  report.error = error.message();
  report.text = std::move(text);
  return report;
}

Report badArguments(const Error& error) {
  Report report;
  report.code = ExitCode::BadArguments;
  report.error = error.message();
  report.text = error.message();
  report.usage = true;
  return report;
}

// How an operation's outcome ends the run.
ExitCode exitCodeOf(const ops::OpOutcome& outcome) {
  switch (outcome.Kind) {
    case ops::OutcomeKind::Done:
      return ExitCode::Success;
    case ops::OutcomeKind::Canceled:
      return ExitCode::Canceled;
    case ops::OutcomeKind::Refused:
      return ExitCode::Refused;
    case ops::OutcomeKind::Failed:
      break;
  }
  // Without a rollback's report nobody knows that every file is back.
  return outcome.Rollback && outcome.Rollback->ok()
             ? ExitCode::RolledBack
             : ExitCode::RollbackIncomplete;
}

// An operation's exit code, set as soon as it has ended: an exception while
// its result is worded must not turn what it wrote into a refusal.
using EndedCode = std::optional<ExitCode>;

Report fromOutcome(const ops::OpOutcome& outcome, const opResult& result,
                   std::string_view failureHead) {
  Report report;
  report.text = shownResult(result, failureHead);
  report.dataRoot = outcome.DataRoot;
  report.backupFolder = outcome.BackupPath;
  if (result.Err) report.error = result.Err->message();
  report.code = exitCodeOf(outcome);
  if (outcome.Rollback) {
    for (const NotBack& file : outcome.Rollback->Files) {
      report.notRolledBack.push_back({file.Key, file.Reason.message()});
    }
  }
  return report;
}

// The question of an operation that writes: yes with --yes, otherwise what
// the console answers. Nobody to ask is remembered, to be told as such.
class Asker {
 public:
  Asker(const Arguments& args, Console& console)
      : yes_(args.yes), json_(args.json), console_(console) {}

  bool operator()(std::string_view question) {
    bool go = yes_;
    if (!go) {
      const Answer answer =
          console_.ask(lineFeeds(question) + std::string(kAskSuffix), json_);
      noInput_ = answer == Answer::NoInput;
      go = answer == Answer::Yes;
    }
    // From here on the operation writes, and is let finish.
    if (go) console_.holdInterrupts(true);
    return go;
  }

  // A canceled run that had nobody to ask says so.
  void tell(Report& report) const {
    if (noInput_ && report.code == ExitCode::Canceled) {
      report.text = std::string(kNoOneToAsk);
      report.error = report.text;
    }
  }

 private:
  bool yes_;
  bool json_;
  Console& console_;
  bool noInput_ = false;
};

Report runCheck(std::string_view exeDir) {
  auto checked = ValidateSource(exeDir);
  if (!checked) {
    return refused(checked.error(), std::string(text::kSourceCheckFailure) +
                                        checked.error().message());
  }
  Report report;
  report.files = static_cast<long long>(checked->Files.size());
  report.text = formatMessage(text::kSourceCheckSuccess, {*report.files});
  return report;
}

// Whether the target resolves as the window's reading resolves it: a first
// install's folder where the mod stands already is read as that mod, when
// it is one.
Result<void> resolvesForReading(const Arguments& args) {
  auto target = ResolveTarget(args.target, args.firstInstall);
  if (target) return {};
  if (args.firstInstall && target.error().message() == kModFolderExists) {
    if (auto modFolder = NewModFolder(args.target);
        modFolder && ResolveTarget(*modFolder, false)) {
      return {};
    }
  }
  return fail(target.error());
}

// Every error is told in the status bar's words: the line the window would
// show for the same inputs.
Report runStatus(const Arguments& args) {
  if (auto target = resolvesForReading(args); !target) {
    Report report = badArguments(target.error());
    report.text = targetStateLine(std::unexpected(target.error()));
    report.state = report.text;
    return report;
  }
  const Result<TargetState> state =
      ReadTargetState(args.target, args.firstInstall);
  const std::string line = targetStateLine(state);
  Report report = state ? Report{} : refused(state.error(), line);
  report.text = line;
  report.state = line;
  return report;
}

// Takes an operation's outcome, and its exit code at once: whatever happens
// after the operation ended cannot turn what it did into a refusal.
ops::OutcomeStore storeInto(std::optional<ops::OpOutcome>& outcome,
                            EndedCode& ended) {
  return [&outcome, &ended](ops::OpOutcome stored) {
    ended = exitCodeOf(stored);
    outcome = std::move(stored);
  };
}

Report sourceRefusal(const Error& error) {
  return refused(error,
                 std::string(text::kSourceCheckFailure) + error.message());
}

Report runInstall(const Arguments& args, std::string_view exeDir,
                  Console& console, EndedCode& ended) {
  if (auto target = ResolveTarget(args.target, args.firstInstall); !target) {
    return badArguments(target.error());
  }
  auto source = ValidateSource(exeDir);
  if (!source) return sourceRefusal(source.error());

  ops::InstallRequest request;
  request.exeDir = std::string(exeDir);
  request.targetText = args.target;
  request.firstInstall = args.firstInstall;
  request.pillar = args.pillar;
  request.source = std::move(*source);
  Asker asker(args, console);
  ops::InstallHooks hooks;
  hooks.confirm = [&](const ops::InstallQuestion& question) {
    return asker(installQuestionText(question));
  };
  std::optional<ops::OpOutcome> outcome;
  hooks.store = storeInto(outcome, ended);
  ops::RunInstall(request, hooks);
  console.holdInterrupts(false);
  Report report = fromOutcome(*outcome, installResult(*outcome, args.pillar),
                              text::kInstallFailure);
  asker.tell(report);
  return report;
}

Report runRemove(const Arguments& args, std::string_view exeDir,
                 Console& console, EndedCode& ended) {
  auto source = ValidateSource(exeDir);
  if (!source) return sourceRefusal(source.error());

  ops::RemoveRequest request;
  request.exeDir = std::string(exeDir);
  request.targetText = args.target;
  request.firstInstall = args.firstInstall;
  request.source = std::move(*source);
  if (auto target = ops::ResolveRemovalTarget(request); !target) {
    return badArguments(target.error());
  }
  Asker asker(args, console);
  ops::RemoveHooks hooks;
  hooks.confirm = [&](const ops::RemoveQuestion& question) {
    return asker(removeQuestionText(question));
  };
  std::optional<ops::OpOutcome> outcome;
  hooks.store = storeInto(outcome, ended);
  ops::RunRemove(request, hooks);
  console.holdInterrupts(false);
  Report report =
      fromOutcome(*outcome, removeResult(*outcome), text::kRemoveFailure);
  if (outcome->Removal) report.codes = outcome->Removal->Codes;
  asker.tell(report);
  return report;
}

Report runList(std::string_view exeDir) {
  auto folders = ListValidBackups(exeDir);
  if (!folders) {
    return refused(folders.error(), std::string(text::kBackupScanFailure) +
                                        folders.error().message());
  }
  Report report;
  report.names.emplace();
  for (const std::string& folder : *folders) {
    report.names->emplace_back(baseName(folder));
  }
  for (const std::string& name : *report.names) {
    if (!report.text.empty()) report.text += '\n';
    report.text += name;
  }
  if (report.names->empty()) report.text = std::string(kNoBackups);
  return report;
}

Report runRestore(const Arguments& args, std::string_view exeDir,
                  Console& console, EndedCode& ended) {
  // A restore puts files back into an existing mod; in first-install mode
  // that is the mod folder a first install into the folder made.
  std::string targetText = args.target;
  if (args.firstInstall) {
    auto modFolder = NewModFolder(args.target);
    if (!modFolder) return badArguments(modFolder.error());
    targetText = std::move(*modFolder);
  }
  if (auto target = ResolveTarget(targetText, false); !target) {
    return badArguments(target.error());
  }
  // Only a backup the list shows, by its name: never a path of any kind.
  auto folders = ListValidBackups(exeDir);
  if (!folders) {
    return refused(folders.error(), std::string(text::kRestoreFailure) +
                                        folders.error().message());
  }
  std::string chosen;
  for (const std::string& folder : *folders) {
    if (baseName(folder) == args.backup) chosen = folder;
  }
  if (chosen.empty()) {
    return badArguments(errorf(kBackupNotFound, {args.backup}));
  }

  Asker asker(args, console);
  if (!asker(text::kRestoreConfirm)) {
    Report report;
    report.code = ExitCode::Canceled;
    report.text = std::string(kRestoreCanceled);
    asker.tell(report);
    return report;
  }
  ops::RestoreRequest request;
  request.exeDir = std::string(exeDir);
  request.targetText = std::move(targetText);
  request.backupPath = std::move(chosen);
  std::optional<ops::OpOutcome> outcome;
  ops::RunRestore(request, storeInto(outcome, ended));
  console.holdInterrupts(false);
  return fromOutcome(*outcome, restoreResult(*outcome), text::kRestoreFailure);
}

void writeNullable(JSONWriter& json, std::string_view key,
                   std::string_view value) {
  json.key(key);
  if (value.empty()) {
    json.null();
  } else {
    json.text(value);
  }
}

std::string jsonOf(const Report& report, std::optional<Command> command) {
  std::string out;
  JSONWriter json(out);
  json.beginObject();
  json.key("command");
  if (command) {
    json.text(commandName(*command));
  } else {
    json.null();
  }
  json.key("kind");
  json.text(kindName(report.code));
  json.key("exitCode");
  json.number(static_cast<int>(report.code));
  writeNullable(json, "text", lineFeeds(report.text));
  json.key("error");
  if (report.error) {
    json.text(lineFeeds(*report.error));
  } else {
    json.null();
  }
  writeNullable(json, "dataRoot", report.dataRoot);
  writeNullable(json, "backupFolder", report.backupFolder);
  json.key("notRolledBack");
  json.beginList();
  for (const NotBackFile& file : report.notRolledBack) {
    json.beginObject();
    json.key("file");
    json.text(file.file);
    json.key("reason");
    json.text(file.reason);
    json.endObject();
  }
  json.endList();
  if (report.files) {
    json.key("files");
    json.number(static_cast<double>(*report.files));
  }
  if (report.state) {
    json.key("state");
    json.text(*report.state);
  }
  if (report.names) {
    json.key("backups");
    json.beginList();
    for (const std::string& name : *report.names) json.text(name);
    json.endList();
  }
  if (command == Command::Remove) {
    json.key("codes");
    json.beginList();
    for (const std::string& code : report.codes) json.text(code);
    json.endList();
  }
  json.endObject();
  out += '\n';
  return out;
}

// The run of arguments as parsed, or as refused before or while parsing.
int runParsed(const Result<Arguments>& parsed, bool json,
              std::string_view exePath, Console& console) {
  const std::string program(baseName(exePath));
  const std::string exeDir = parentPath(exePath);
  std::optional<Command> command;
  Report report;
  EndedCode ended;
  if (!parsed) {
    report = badArguments(parsed.error());
  } else {
    command = parsed->command;
    try {
      switch (parsed->command) {
        case Command::Help:
          if (!json) {
            console.out(usageText(program));
            return 0;
          }
          report.text = usageText(program);
          break;
        case Command::Version:
          report.text = std::string(kAppName) + " " + BVL_APP_VERSION;
          break;
        case Command::Check:
          report = runCheck(exeDir);
          break;
        case Command::Status:
          report = runStatus(*parsed);
          break;
        case Command::Install:
          report = runInstall(*parsed, exeDir, console, ended);
          break;
        case Command::Remove:
          report = runRemove(*parsed, exeDir, console, ended);
          break;
        case Command::List:
          report = runList(exeDir);
          break;
        case Command::Restore:
          report = runRestore(*parsed, exeDir, console, ended);
          break;
      }
    } catch (...) {
      // The operations end their own exceptions; one from around them
      // comes before any write, or after the operation ended, whose exit
      // code stands.
      console.holdInterrupts(false);
      const Error error = currentExceptionError();
      report = refused(error, error.message());
      if (ended) report.code = *ended;
    }
  }

  // An error goes to the error output, even beside a JSON object. Printing
  // may fail too (memory running out); the exit code must still get out,
  // where an escaping exception would end the process with abort's 3.
  try {
    const std::string shown = lineFeeds(report.text) + "\n";
    if (json) {
      console.out(jsonOf(report, command));
      if (report.error) console.err(shown);
    } else if (report.error) {
      console.err(shown);
    } else {
      console.out(shown);
    }
    if (report.usage) console.err("\n" + usageText(program));
  } catch (...) {
    // Nothing left to tell it on.
  }
  return static_cast<int>(report.code);
}

// What the system hands over is UTF-16; an unpaired surrogate names no
// folder or backup that the program could reach by its UTF-8 text.
bool wellFormed(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == text.size()) return false;
      const auto low = static_cast<char16_t>(text[++i]);
      if (low < 0xDC00 || low > 0xDFFF) return false;
    }
  }
  return true;
}

}  // namespace

int runCommandLine(std::span<const std::string> args, std::string_view exePath,
                   Console& console) {
  // Arguments that do not parse still get their JSON object when asked.
  return runParsed(parseArguments(args), asksForJson(args), exePath, console);
}

int runWideCommandLine(std::span<const std::wstring> args,
                       std::string_view exePath, Console& console) {
  std::vector<std::string> utf8;
  std::optional<Error> unreadable;
  for (const std::wstring& arg : args) {
    utf8.push_back(fromWide(arg));
    if (!unreadable && !wellFormed(arg)) {
      // A lone surrogate would otherwise become U+FFFD: another name, which
      // may well be another folder.
      unreadable = errorf(kUnreadableArgument, {utf8.back()});
    }
  }
  if (unreadable) {
    return runParsed(fail(*unreadable), asksForJson(utf8), exePath, console);
  }
  return runCommandLine(std::span<const std::string>(utf8), exePath, console);
}

}  // namespace bvl::cli
