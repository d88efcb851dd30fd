// Every text the window shows, in one place. UTF-8; the result box breaks
// lines with "\r\n", message boxes with "\n". Format templates use the
// placeholders of formatMessage and errorf (core/text/error.h).
#pragma once

#include <string_view>

#include "core/text/backup_manifest.h"
#include "core/text/error.h"

namespace bvl::text {

inline constexpr std::string_view kWindowTitle = kAppName;

// Controls, top to bottom.
inline constexpr std::string_view kSourceLabel =
    "설치 원본: EXE 옆 data / installer_sources 자동 인식";
inline constexpr std::string_view kTargetLabel = "대상 폴더";
inline constexpr std::string_view kBrowseButton = "찾기";
inline constexpr std::string_view kFirstInstallCheckBox = "모드폴더 없음";
inline constexpr std::string_view kPillarLabel = "Veldrin 지정";
inline constexpr std::string_view kDefaultPillarCode = "gold2";
inline constexpr std::string_view kColoursLabel =
    "사용 가능한 색상: red, orange, gold, peach, white, yellow, green, cyan, "
    "blue, navy, pink, magenta";
inline constexpr std::string_view kVariantsLabel =
    "뒤 숫자는 1=기본, 2=노이즈, 3=실크입니다. 예: gold2, red1, magenta3";
inline constexpr std::string_view kCheckButton = "검사";
inline constexpr std::string_view kInstallButton = "설치";
inline constexpr std::string_view kCheckHint =
    "※ [검사]는 설치 원본만 확인하고 대상은 [설치] 시 검사합니다.";
inline constexpr std::string_view kResultLabel = "검사 결과";
inline constexpr std::string_view kResultInitial = "아직 검사하지 않았습니다.";
inline constexpr std::string_view kBackupListLabel = "백업 목록";
inline constexpr std::string_view kRefreshBackupsButton = "백업 새로고침";
inline constexpr std::string_view kRestoreButton = "선택 백업 복구";
inline constexpr std::string_view kRestoreNote =
    "복구 시 해당 백업 이후 같은 파일에 적용한 다른 모드 수정도 함께 "
    "되돌아갑니다.";
inline constexpr std::string_view kBackupKeepNote =
    "백업은 EXE 옆 backups 폴더에 보존되며 자동 삭제하지 않습니다.";

// Message boxes of the shell.
inline constexpr std::string_view kAlreadyRunning =
    "이미 같은 자동병합기가 실행 중입니다.";
inline constexpr std::string_view kBusyOnClose =
    "현재 작업이 진행 중입니다. 작업 완료 후 종료하세요.";

// Folder picker.
inline constexpr std::string_view kPickFolderTitle = "대상 모드 폴더 선택";

// Source check.
inline constexpr std::string_view kSourceCheckProgress =
    "설치 원본을 검사 중입니다...";
inline constexpr std::string_view kSourceCheckSuccess =
    "검사 완료\r\n필수 source %d개와 모든 색상 variant를 확인했습니다.";
inline constexpr std::string_view kSourceCheckFailure = "검사 실패\r\n";

// Backup scan.
inline constexpr std::string_view kBackupScanProgress =
    "백업 목록을 검사 중입니다...";
inline constexpr std::string_view kBackupScanSuccess =
    "백업 목록 새로고침 완료: %d개";
inline constexpr std::string_view kBackupScanFailure = "백업 검사 실패\r\n";

// Install.
inline constexpr std::string_view kCheckFirst = "먼저 [검사]를 완료하세요.";
inline constexpr std::string_view kInstallProgress =
    "대상 구조와 병합 계획을 확인 중입니다...";
inline constexpr std::string_view kInstallConfirmCaption = "설치 확인";
inline constexpr std::string_view kInstallConfirm =
    "다음 설정으로 설치합니다.\n\nVeldrin: %s\n대상 data: %s\n수정/추가 파일: "
    "%d개\n\n계속하시겠습니까?";
inline constexpr std::string_view kInstallCanceled = "설치를 취소했습니다.";
inline constexpr std::string_view kInstallSuccess =
    "설치 완료\r\n빛기둥: %s\r\n대상: %s\r\n백업: %s";
inline constexpr std::string_view kInstallFailure = "설치 실패\r\n";
// The install's own failures and its rollback, after kInstallFailure.
inline constexpr std::string_view kSourceChangedSinceCheck =
    "검사 후 설치 원본이 변경되었습니다. 다시 [검사]하세요";
inline constexpr std::string_view kTargetChangedMeanwhile =
    "설치 준비 중 target이 외부에서 변경되었습니다. 다시 설치를 시도하세요";
// With the path of the first file found changed.
inline constexpr std::string_view kTargetFileChangedMeanwhile =
    "설치 준비 중 target이 외부에서 변경되었습니다: %s. 다시 설치를 시도하세요";
inline constexpr std::string_view kRollbackDone = "자동 롤백 완료";
// Followed by the rollback's error.
inline constexpr std::string_view kRollbackFailed = "롤백 실패: ";

// Removal. The confirmation gives counts only, as the install's does, so
// that the box stays small; its last %s is empty or kRemoveModFolderLine.
inline constexpr std::string_view kRemoveButton = "빛기둥 제거";
inline constexpr std::string_view kRemoveProgress =
    "빛기둥 제거 계획을 확인 중입니다...";
inline constexpr std::string_view kRemoveConfirmCaption = "빛기둥 제거 확인";
inline constexpr std::string_view kRemoveConfirm =
    "다음 빛기둥을 제거합니다.\n\n"
    "Veldrin: %s\n대상 data: %s\n수정할 파일: %d개\n삭제할 파일: %d개%s\n\n"
    "다른 모드가 바꾼 내용은 그대로 둡니다.\n계속하시겠습니까?";
// Followed by the mod folder that goes too.
inline constexpr std::string_view kRemoveModFolderLine =
    "\n함께 지울 모드폴더: ";
// In place of the codes where a removal finds no pillar events.
inline constexpr std::string_view kNoCodes = "없음";
inline constexpr std::string_view kRemoveCanceled =
    "빛기둥 제거를 취소했습니다.";
inline constexpr std::string_view kRemoveNothing =
    "제거할 빛기둥이 없습니다.\r\n대상: %s";
inline constexpr std::string_view kRemoveSuccess =
    "빛기둥 제거 완료\r\n빛기둥: %s\r\n대상: %s\r\n백업: %s";
// Lines after a removal's result, each with its list or folder.
inline constexpr std::string_view kRemoveWithoutBackup =
    "설치 전 백업에서 원래 내용을 찾지 못해 빛기둥 이벤트만 뺐습니다: %s";
inline constexpr std::string_view kRemoveAssetsKept =
    "설치 전 백업이 없어 색상 에셋을 그대로 두었습니다: %s";
inline constexpr std::string_view kRemoveModFolderGone =
    "첫 설치로 만든 모드폴더도 지웠습니다: %s";
inline constexpr std::string_view kRemoveModFolderKept =
    "첫 설치로 만든 모드폴더는 지우지 못했습니다 (다른 프로그램이 사용 "
    "중이거나 다른 파일이 생겼습니다). 다시 [빛기둥 제거]하면 지웁니다: %s";
// Followed by the error, and the rollback's line as after kInstallFailure.
inline constexpr std::string_view kRemoveFailure = "빛기둥 제거 실패\r\n";
// The removal's own words for a target that changed while it prepared.
inline constexpr std::string_view kTargetChangedBeforeRemoval =
    "제거 준비 중 target이 외부에서 변경되었습니다. 다시 [빛기둥 제거]를 "
    "시도하세요";
inline constexpr std::string_view kTargetFileChangedBeforeRemoval =
    "제거 준비 중 target이 외부에서 변경되었습니다: %s. 다시 [빛기둥 제거]를 "
    "시도하세요";

// Restore.
inline constexpr std::string_view kSelectBackup = "복구할 백업을 선택하세요.";
inline constexpr std::string_view kRestoreNeedsTarget =
    "복구할 현재 모드 폴더를 대상 폴더에 지정하세요.";
inline constexpr std::string_view kRestoreConfirmCaption = "백업 복구";
inline constexpr std::string_view kRestoreConfirm =
    "선택한 백업 상태로 복구합니다.\n\n이 백업 이후 같은 파일에 적용한 다른 "
    "모드의 수정도 함께 되돌아갑니다.\n복구 전에 현재 상태는 BeforeRestore로 "
    "다시 백업합니다.\n\n계속하시겠습니까?";
inline constexpr std::string_view kRestoreProgress = "백업을 복구 중입니다...";
inline constexpr std::string_view kRestoreSuccess =
    "복구 완료\r\n복구 전 현재 상태 백업: ";
inline constexpr std::string_view kRestoreFailure = "복구 실패\r\n";
// A restore that failed after writing began, after kRestoreFailure: put back
// from its safety backup, or not completely (with the rollback's error).
inline constexpr std::string_view kRestoreRolledBack =
    "복구 실패 후 BeforeRestore로 재롤백 완료: %w";
inline constexpr std::string_view kRestoreRollbackFailed =
    "복구 실패: %v / BeforeRestore 재롤백 실패: %v";

// Install and restore: a sibling an earlier run left beside a planned file,
// kept in this run's backup before it was removed (the sibling, the copy).
inline constexpr std::string_view kLeftoverKept =
    "남아 있던 파일을 백업에 보관하고 지웠습니다: %s -> %s";

// Install and restore: a target that shares a path with the source.
inline constexpr std::string_view kSourceTargetOverlap =
    "source와 target이 같은 경로 영역에 있습니다";

// The target's installed state, in the status bar. A complete line is one
// of the heads, the partial and mixed ones followed by their details.
inline constexpr std::string_view kStatePending = "대상 상태: 확인 중...";
inline constexpr std::string_view kStateComplete =
    "대상 상태: %s 설치됨 (%d/%d 클래스)";
inline constexpr std::string_view kStateNone = "대상 상태: 빛기둥 없음";
inline constexpr std::string_view kStatePartial =
    "대상 상태: 일부만 설치됨 — %s %d/%d";
inline constexpr std::string_view kStateMixed =
    "대상 상태: 색상이 섞여 있음 — ";
inline constexpr std::string_view kStateMixedCode = "%s %d";
// Pillar events in some classes, but not one code's seven in any.
inline constexpr std::string_view kStateUnknownOnly =
    "대상 상태: 알 수 없는 빛기둥 — ";
// Inside the brackets after a partial or mixed state.
inline constexpr std::string_view kStateAbsentClasses = "없음: ";
inline constexpr std::string_view kStateUnknownClasses = "알 수 없는 빛기둥: ";
inline constexpr std::string_view kStateMissingAssets = " — 에셋 없음: ";
// After the state of the mod a first install made, read in first-install
// mode; followed by that mod's folder.
inline constexpr std::string_view kStateModFolderExists =
    " — Brisvel 모드폴더가 이미 존재합니다. 일반 설치 대상으로 지정하세요: ";
// Followed by the resolution's or the reader's error.
inline constexpr std::string_view kStateUnreadable =
    "대상 상태: 확인할 수 없음 — ";
inline constexpr std::string_view kListSeparator = ", ";
inline constexpr std::string_view kGroupSeparator = "; ";

// Stands for the middle of a line too long for a message box.
inline constexpr std::string_view kLeftOut = "…";

// Any operation: an exception that escaped its worker, with its what().
inline constexpr std::string_view kWorkerException = kExceptionMessage;

}  // namespace bvl::text
