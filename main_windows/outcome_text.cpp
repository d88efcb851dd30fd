#include "main_windows/outcome_text.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/ops/install.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

// The error a refusal or failure shows after the operation's failure text.
// A change meanwhile is worded for the operation to try again.
Error shownError(const ops::OpOutcome& outcome, bool removal = false) {
  if (removal && outcome.Why == ops::Refusal::TargetChanged) {
    return Error(std::string(text::kTargetChangedBeforeRemoval));
  }
  if (removal && outcome.Why == ops::Refusal::TargetFileChanged) {
    return errorf(text::kTargetFileChangedBeforeRemoval, {outcome.ChangedFile});
  }
  switch (outcome.Why) {
    case ops::Refusal::SourceChanged:
      return Error(std::string(text::kSourceChangedSinceCheck));
    case ops::Refusal::SourceTargetOverlap:
      return Error(std::string(text::kSourceTargetOverlap));
    case ops::Refusal::TargetChanged:
      return Error(std::string(text::kTargetChangedMeanwhile));
    case ops::Refusal::TargetFileChanged:
      return errorf(text::kTargetFileChangedMeanwhile, {outcome.ChangedFile});
    case ops::Refusal::Other:
      break;
  }
  return outcome.Err ? *outcome.Err : Error("");
}

std::string rollbackText(const RollbackReport& report) {
  if (report.ok()) return std::string(text::kRollbackDone);
  return std::string(text::kRollbackFailed) + report.error().message();
}

// One line for each leftover an earlier run left, kept in this run's
// backup before it was removed.
std::string leftoverNotes(const ops::OpOutcome& outcome) {
  std::string notes;
  for (const LeftoverCopy& leftover : outcome.Leftovers) {
    if (!notes.empty()) notes += "\r\n";
    notes += formatMessage(text::kLeftoverKept, {leftover.Path, leftover.Copy});
  }
  return notes;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += text::kListSeparator;
    text += item;
  }
  return text;
}

// The codes a removal takes out; none where it only takes what a killed
// first install left.
std::string codesText(const std::vector<std::string>& codes) {
  return codes.empty() ? std::string(text::kNoCodes) : joined(codes);
}

void addNote(std::string& notes, std::string note) {
  if (!notes.empty()) notes += "\r\n";
  notes += note;
}

// A removal's own lines after the leftovers: what it could not put back as
// it was, and the mod folder that went with it.
void addRemovalNotes(std::string& notes, const ops::RemovalFacts& facts) {
  if (!facts.WithoutBackup.empty()) {
    addNote(notes, formatMessage(text::kRemoveWithoutBackup,
                                 {joined(facts.WithoutBackup)}));
  }
  if (!facts.KeptAssets.empty()) {
    addNote(notes,
            formatMessage(text::kRemoveAssetsKept, {joined(facts.KeptAssets)}));
  }
  if (!facts.RemovedModFolder.empty()) {
    addNote(notes, formatMessage(text::kRemoveModFolderGone,
                                 {facts.RemovedModFolder}));
  }
  if (!facts.KeptModFolder.empty()) {
    addNote(notes,
            formatMessage(text::kRemoveModFolderKept, {facts.KeptModFolder}));
  }
}

}  // namespace

std::string installQuestionText(const ops::InstallQuestion& question) {
  return formatMessage(text::kInstallConfirm,
                       {question.Pillar, question.DataRoot,
                        static_cast<long long>(question.Files)});
}

opResult installResult(const ops::OpOutcome& outcome, std::string_view pillar) {
  opResult result;
  result.BackupPath = outcome.BackupPath;
  result.Notes = leftoverNotes(outcome);
  switch (outcome.Kind) {
    case ops::OutcomeKind::Done:
      result.Text =
          formatMessage(text::kInstallSuccess,
                        {pillar, outcome.DataRoot, outcome.BackupPath});
      break;
    case ops::OutcomeKind::Canceled:
      result.Text = std::string(text::kInstallCanceled);
      result.Canceled = true;
      break;
    case ops::OutcomeKind::Refused:
    case ops::OutcomeKind::Failed:
      result.Err = shownError(outcome);
      result.SourceChanged = outcome.Why == ops::Refusal::SourceChanged;
      if (outcome.Rollback) result.Rollback = rollbackText(*outcome.Rollback);
      break;
  }
  return result;
}

std::string shownResult(const opResult& result, std::string_view failureHead) {
  if (!result.Err) return withNotes(result.Text, result);
  std::string shown = std::string(failureHead) + result.Err->message();
  if (!result.Rollback.empty()) shown += "\r\n" + result.Rollback;
  return withNotes(shown, result);
}

std::string removeQuestionText(const ops::RemoveQuestion& question) {
  const std::string modFolder =
      question.ModFolder.empty()
          ? std::string()
          : std::string(text::kRemoveModFolderLine) + question.ModFolder;
  return formatMessage(
      text::kRemoveConfirm,
      {codesText(question.Codes), question.DataRoot,
       static_cast<long long>(question.Changed.size()),
       static_cast<long long>(question.Removed.size()), modFolder});
}

opResult removeResult(const ops::OpOutcome& outcome) {
  opResult result;
  result.BackupPath = outcome.BackupPath;
  result.Notes = leftoverNotes(outcome);
  const ops::RemovalFacts facts = outcome.Removal.value_or(ops::RemovalFacts{});
  switch (outcome.Kind) {
    case ops::OutcomeKind::Done:
      // No pillar events: the one line says all, but for an emptied mod
      // folder that an earlier removal left and this one took.
      if (facts.NothingToRemove) {
        result.Text = formatMessage(text::kRemoveNothing, {outcome.DataRoot});
        result.Notes.clear();
        addRemovalNotes(result.Notes, facts);
        break;
      }
      result.Text = formatMessage(
          text::kRemoveSuccess,
          {codesText(facts.Codes), outcome.DataRoot, outcome.BackupPath});
      addRemovalNotes(result.Notes, facts);
      break;
    case ops::OutcomeKind::Canceled:
      result.Text = std::string(text::kRemoveCanceled);
      result.Canceled = true;
      break;
    case ops::OutcomeKind::Refused:
    case ops::OutcomeKind::Failed:
      result.Err = shownError(outcome, true);
      result.SourceChanged = outcome.Why == ops::Refusal::SourceChanged;
      if (outcome.Rollback) result.Rollback = rollbackText(*outcome.Rollback);
      break;
  }
  return result;
}

opResult restoreResult(const ops::OpOutcome& outcome) {
  opResult result;
  result.BackupPath = outcome.BackupPath;
  result.Notes = leftoverNotes(outcome);
  if (outcome.Kind == ops::OutcomeKind::Done) {
    result.Text = std::string(text::kRestoreSuccess) + outcome.BackupPath;
    return result;
  }
  const Error error = shownError(outcome);
  if (!outcome.Rollback) {
    result.Err = error;
  } else if (outcome.Rollback->ok()) {
    result.Err = errorf(text::kRestoreRolledBack, {error});
  } else {
    result.Err = errorf(text::kRestoreRollbackFailed,
                        {error, outcome.Rollback->error()});
  }
  return result;
}

}  // namespace bvl
