// The removal's words: its question and what the result box shows for each
// way it can end, built from the facts the operations layer returns.
#include "main_windows/outcome_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ops/outcome.h"
#include "core/ops/remove.h"
#include "main_windows/ui_text.h"

namespace bvl {
namespace {

// The question joins codes with ", " and gives counts of Changed and Removed, not their names. A
// mod-folder line appears only when ModFolder is set; here it is empty, so the text has three
// changed, one removed and no such line.
TEST(RemoveTextTest, TheQuestionGivesCountsAndTheModFolderOnlyWhenItGoes) {
  ops::RemoveQuestion question;
  question.Codes = {"gold2", "red1"};
  question.DataRoot = "C:\\게임\\mods\\Mine\\Mine.mpq\\data";
  question.Changed = {"a", "b", "c"};
  question.Removed = {"d"};
  EXPECT_EQ(removeQuestionText(question),
            "다음 빛기둥을 제거합니다.\n\nVeldrin: gold2, red1\n대상 data: "
            "C:\\게임\\mods\\Mine\\Mine.mpq\\data\n수정할 파일: 3개\n"
            "삭제할 파일: 1개\n\n다른 모드가 바꾼 내용은 그대로 둡니다.\n"
            "계속하시겠습니까?");

  // A zero count is still printed as a line, not dropped. The mod-folder line comes after the
  // counts and before the blank line.
  question.Changed.clear();
  question.ModFolder = "C:\\게임\\mods\\Brisvel";
  EXPECT_EQ(removeQuestionText(question),
            "다음 빛기둥을 제거합니다.\n\nVeldrin: gold2, red1\n대상 data: "
            "C:\\게임\\mods\\Mine\\Mine.mpq\\data\n수정할 파일: 0개\n"
            "삭제할 파일: 1개\n함께 지울 모드폴더: C:\\게임\\mods\\Brisvel\n\n"
            "다른 모드가 바꾼 내용은 그대로 둡니다.\n계속하시겠습니까?");

  // Only what a killed first install left: no codes to name.
  question.Codes.clear();
  question.Removed.clear();
  // An empty code list reads "없음". contains is used so the rest of the question need not be
  // repeated.
  EXPECT_TRUE(removeQuestionText(question).contains("\nVeldrin: 없음\n"));
}

// Shared by every case, so expected texts can be built by concatenation. kBackup is only compared
// as text.
constexpr std::string_view kRoot = "D:\\mods\\M\\M.mpq\\data";
constexpr std::string_view kBackup = "E:\\tool\\backups\\20250101_000000.000_x";

// Kind keeps its default, which the success rows rely on. Rows take the returned copy and change
// only what they test.
ops::OpOutcome done(ops::RemovalFacts facts) {
  ops::OpOutcome outcome;
  outcome.DataRoot = kRoot;
  outcome.BackupPath = kBackup;
  outcome.Removal = std::move(facts);
  return outcome;
}

// Sets only the removed codes, so every note field is empty and a row shows just the note it adds.
ops::RemovalFacts removed(std::vector<std::string> codes) {
  ops::RemovalFacts facts;
  facts.Codes = std::move(codes);
  return facts;
}

// Sets no BackupPath and no Removal facts, so the text comes only from Kind, Why and Err.
ops::OpOutcome ended(ops::OutcomeKind kind, ops::Refusal why,
                     std::optional<Error> error = std::nullopt) {
  ops::OpOutcome outcome;
  outcome.Kind = kind;
  outcome.Why = why;
  outcome.Err = std::move(error);
  outcome.DataRoot = kRoot;
  return outcome;
}

struct Case {
  std::string_view name;
  ops::OpOutcome outcome;
  std::string shown;
  // Whether the window takes the package as unchecked again.
  bool sourceChanged = false;
};

// Several rows reuse and change one local outcome. Each push_back copies it as it stands then, so
// later edits do not reach rows already added. Result lines are joined by CRLF, while the question
// uses LF.
std::vector<Case> cases() {
  const std::string success =
      "빛기둥 제거 완료\r\n빛기둥: gold2, red1\r\n대상: " + std::string(kRoot) +
      "\r\n백업: " + std::string(kBackup);
  std::vector<Case> all;

  // With nothing removed there is no backup, so its line is dropped and only the target is named.
  ops::OpOutcome nothing = done({});
  nothing.Removal->NothingToRemove = true;
  nothing.BackupPath.clear();
  all.push_back({"nothing to remove", nothing,
                 "제거할 빛기둥이 없습니다.\r\n대상: " + std::string(kRoot)});

  // The same outcome with a removed mod folder adds the folder note after the target line.
  nothing.Removal->RemovedModFolder = "D:\\mods\\Brisvel";
  all.push_back({"nothing but an emptied mod folder", nothing,
                 "제거할 빛기둥이 없습니다.\r\n대상: " + std::string(kRoot) +
                     "\r\n첫 설치로 만든 모드폴더도 지웠습니다: "
                     "D:\\mods\\Brisvel"});

  all.push_back(
      {"success without notes", done(removed({"gold2", "red1"})), success});

  // No codes but a removed folder is still a success: codes read "없음" and the backup line stays.
  ops::RemovalFacts leftOnly = removed({});
  leftOnly.RemovedModFolder = "D:\\mods\\Brisvel";
  all.push_back({"only what a killed first install left", done(leftOnly),
                 "빛기둥 제거 완료\r\n빛기둥: 없음\r\n대상: " +
                     std::string(kRoot) + "\r\n백업: " + std::string(kBackup) +
                     "\r\n첫 설치로 만든 모드폴더도 지웠습니다: "
                     "D:\\mods\\Brisvel"});

  ops::RemovalFacts facts = removed({"gold2", "red1"});
  facts.WithoutBackup = {"amazon", "barbarian"};
  all.push_back({"classes without a backup", done(facts),
                 success + "\r\n설치 전 백업에서 원래 내용을 찾지 못해 빛기둥 "
                           "이벤트만 뺐습니다: amazon, barbarian"});

  facts = removed({"gold2", "red1"});
  facts.KeptAssets = {"hd\\a.texture", "hd\\b.particles"};
  all.push_back({"assets kept", done(facts),
                 success + "\r\n설치 전 백업이 없어 색상 에셋을 그대로 "
                           "두었습니다: hd\\a.texture, hd\\b.particles"});

  facts = removed({"gold2", "red1"});
  facts.RemovedModFolder = "D:\\mods\\Brisvel";
  all.push_back(
      {"mod folder gone", done(facts),
       success +
           "\r\n첫 설치로 만든 모드폴더도 지웠습니다: D:\\mods\\Brisvel"});

  // Removed and kept folders are separate fields, and only one is set here so that this row shows
  // only the kept-folder note.
  facts.RemovedModFolder.clear();
  facts.KeptModFolder = "D:\\mods\\Brisvel";
  all.push_back({"mod folder kept", done(facts),
                 success +
                     "\r\n첫 설치로 만든 모드폴더는 지우지 못했습니다 (다른 "
                     "프로그램이 사용 중이거나 다른 파일이 생겼습니다). 다시 "
                     "[빛기둥 제거]하면 지웁니다: D:\\mods\\Brisvel"});
  // Restores the removed folder for the every-note row below.
  facts.KeptModFolder.clear();
  facts.RemovedModFolder = "D:\\mods\\Brisvel";

  // Every note at once, after the leftovers, in a fixed order.
  facts.WithoutBackup = {"sorceress"};
  facts.KeptAssets = {"hd\\c.json"};
  // Leftovers print as "original -> copy"; the third member does not appear in the text. Notes
  // come in a fixed order whatever order the fields were set in: leftovers, classes without
  // backup, kept assets, then the mod folder.
  ops::OpOutcome everything = done(facts);
  everything.Leftovers = {{"D:\\x.bak", "E:\\copy\\x.bak", "00"}};
  all.push_back(
      {"every note", everything,
       success +
           "\r\n남아 있던 파일을 백업에 보관하고 지웠습니다: D:\\x.bak -> "
           "E:\\copy\\x.bak"
           "\r\n설치 전 백업에서 원래 내용을 찾지 못해 빛기둥 이벤트만 "
           "뺐습니다: "
           "sorceress"
           "\r\n설치 전 백업이 없어 색상 에셋을 그대로 두었습니다: hd\\c.json"
           "\r\n첫 설치로 만든 모드폴더도 지웠습니다: D:\\mods\\Brisvel"});

  // A cancel is a single line with no failure heading or target. Other fills the required reason.
  all.push_back({"canceled",
                 ended(ops::OutcomeKind::Canceled, ops::Refusal::Other),
                 "빛기둥 제거를 취소했습니다."});

  // SourceChanged is the only row whose result asks the window to treat the package as unchecked
  // again.
  all.push_back({"source changed",
                 ended(ops::OutcomeKind::Refused, ops::Refusal::SourceChanged),
                 "빛기둥 제거 실패\r\n검사 후 설치 원본이 변경되었습니다. 다시 "
                 "[검사]하세요",
                 true});

  // ChangedFile is named inside the message; the TargetChanged row below has the same message
  // without a file.
  ops::OpOutcome fileChanged =
      ended(ops::OutcomeKind::Refused, ops::Refusal::TargetFileChanged);
  fileChanged.ChangedFile = "hd\\global\\x.json";
  all.push_back({"a planned file changed", fileChanged,
                 "빛기둥 제거 실패\r\n제거 준비 중 target이 외부에서 "
                 "변경되었습니다: hd\\global\\x.json. 다시 [빛기둥 제거]를 "
                 "시도하세요"});
  all.push_back({"the target changed",
                 ended(ops::OutcomeKind::Refused, ops::Refusal::TargetChanged),
                 "빛기둥 제거 실패\r\n제거 준비 중 target이 외부에서 "
                 "변경되었습니다. 다시 [빛기둥 제거]를 시도하세요"});

  // With Refusal::Other, the error's own message is the whole body under the heading.
  all.push_back({"refused with its own error",
                 ended(ops::OutcomeKind::Refused, ops::Refusal::Other,
                       Error("같은 target을 다른 자동병합기가 사용 중입니다")),
                 "빛기둥 제거 실패\r\n같은 target을 다른 자동병합기가 사용 "
                 "중입니다"});

  ops::OpOutcome rolledBack =
      ended(ops::OutcomeKind::Failed, ops::Refusal::Other, Error("쓰기 실패"));
  // An engaged but empty Rollback is shown as a completed rollback.
  rolledBack.Rollback.emplace();
  all.push_back({"failed, rolled back", rolledBack,
                 "빛기둥 제거 실패\r\n쓰기 실패\r\n자동 롤백 완료"});

  ops::OpOutcome notBack = rolledBack;
  // A file whose restore failed replaces the completion line with its path and error. Leftovers
  // follow the rollback line here too.
  notBack.Rollback->Files = {{"hd\\a.json", Error("잠김")}};
  notBack.Leftovers = {{"D:\\y", "E:\\y", "00"}};
  all.push_back({"failed, rollback failed", notBack,
                 "빛기둥 제거 실패\r\n쓰기 실패\r\n롤백 실패: hd\\a.json: 잠김"
                 "\r\n남아 있던 파일을 백업에 보관하고 지웠습니다: D:\\y -> "
                 "E:\\y"});
  return all;
}

TEST(RemoveTextTest, EachEndShowsItsOwnText) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Rows built by ended have an empty BackupPath, so the last check also confirms that nothing
    // invents one.
    const opResult result = removeResult(c.outcome);
    EXPECT_EQ(shownResult(result, text::kRemoveFailure), c.shown);
    EXPECT_EQ(result.SourceChanged, c.sourceChanged);
    EXPECT_EQ(result.Canceled, c.outcome.Kind == ops::OutcomeKind::Canceled);
    EXPECT_EQ(result.BackupPath, c.outcome.BackupPath);
  }
}

}  // namespace
}  // namespace bvl
