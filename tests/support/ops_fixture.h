// A scratch exe folder with the demo source package beside a mod whose eight
// class timelines another mod has written, and the install and restore of
// the operations layer run on it with their outcomes returned.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/ops/install.h"
#include "core/ops/restore.h"
#include "core/source_check.h"
#include "core/text/package_layout.h"
#include "core/win_text.h"
#include "tests/support/planned_files.h"
#include "tests/support/temp_folder.h"
#include "tools/demo_package.h"

namespace bvl::test {

// The planned files as found: bytes, or nothing where absent.
using Files = std::map<std::string, std::optional<std::string>>;

// Asked straight of the system, so that the seam's call counts stay those
// of the run under test.
inline bool rawExists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Another program's write, straight to the system like rawExists: false
// when the system refused it (the file held, a folder missing).
inline bool tryPut(const std::string& path, std::string_view bytes) {
  const HANDLE file =
      CreateFileW(toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                nullptr) != 0;
  CloseHandle(file);
  return wrote;
}

class OpsFixture : public ::testing::Test {
 protected:
  explicit OpsFixture(std::string_view scratchName) : tmp_(scratchName) {}

  void SetUp() override {
    fs::faults::reset();
    auto written = writeDemoSourcePackage(exeDir());
    ASSERT_TRUE(written) << written.error().message();
    auto state = ValidateSource(exeDir());
    ASSERT_TRUE(state) << state.error().message();
    source_ = *state;
    for (const std::string_view name : PlayerClasses) {
      tmp_.put(dataRel(classTimelineRel(name)),
               "// " + std::string(name) + "\r\n{\"timelines\": {}}\r\n");
    }
  }
  void TearDown() override { fs::faults::reset(); }

  std::string exeDir() const { return tmp_.path("exe"); }
  std::string modDir() const { return tmp_.path("mods\\M"); }
  static std::string dataRel(std::string_view rel = {}) {
    std::string path = "mods\\M\\M.mpq\\data";
    if (!rel.empty()) path.append("\\").append(rel);
    return path;
  }
  std::string data() const { return tmp_.path(dataRel()); }
  std::string dest(std::string_view rel) const {
    return tmp_.path(dataRel(rel));
  }

  Files files(const std::string& root = dataRel()) const {
    Files found;
    for (const std::string& rel : kGold2PlannedFiles) {
      found[rel] = tmp_.content(root + "\\" + rel);
    }
    return found;
  }
  // The planned files as wanted, without siblings.
  void setFiles(const Files& wanted) {
    for (const auto& [rel, bytes] : wanted) {
      const std::string path = dest(rel);
      (void)fs::remove(path + ".bvl_installer_tmp");
      (void)fs::remove(path + ".bvl_installer_old");
      if (bytes) {
        tmp_.put(dataRel(rel), *bytes);
      } else {
        (void)fs::remove(path);
      }
    }
  }
  // Siblings of the planned files, by relative path.
  std::vector<std::string> siblings() const {
    std::vector<std::string> found;
    for (const std::string& rel : kGold2PlannedFiles) {
      for (const char* suffix : {".bvl_installer_tmp", ".bvl_installer_old"}) {
        if (rawExists(dest(rel) + suffix)) found.push_back(rel + suffix);
      }
    }
    return found;
  }

  // An install of gold2; afterYes runs once the user has said yes, with the
  // seam's call counts starting from there.
  ops::OpOutcome install(const std::string& target, bool firstInstall = false,
                         const std::function<void()>& afterYes = {}) {
    std::optional<ops::OpOutcome> stored;
    ops::RunInstall(
        {exeDir(), target, firstInstall, "gold2", source_},
        {[&](const ops::InstallQuestion&) {
           fs::faults::reset();
           if (afterYes) afterYes();
           return true;
         },
         [&](ops::OpOutcome outcome) { stored = std::move(outcome); }});
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(ops::OpOutcome{});
  }

  // An install of any code that must succeed.
  ops::OpOutcome installCode(const std::string& target, const std::string& code,
                             bool firstInstall = false) {
    std::optional<ops::OpOutcome> stored;
    ops::RunInstall(
        {exeDir(), target, firstInstall, code, source_},
        {[](const ops::InstallQuestion&) { return true; },
         [&](ops::OpOutcome outcome) { stored = std::move(outcome); }});
    fs::faults::reset();
    EXPECT_TRUE(stored && stored->Kind == ops::OutcomeKind::Done)
        << (stored ? explained(*stored) : "no outcome");
    return stored.value_or(ops::OpOutcome{});
  }

  ops::OpOutcome restore(const std::string& target, const std::string& backup) {
    std::optional<ops::OpOutcome> stored;
    ops::RunRestore({exeDir(), target, backup}, [&](ops::OpOutcome outcome) {
      stored = std::move(outcome);
    });
    fs::faults::reset();
    EXPECT_TRUE(stored);
    return stored.value_or(ops::OpOutcome{});
  }

  // The texts of the failure logs beside the exe whose names end in suffix.
  std::vector<std::string> logs(std::string_view suffix) const {
    std::vector<std::string> texts;
    auto entries = fs::listDirectory(exeDir());
    if (!entries) return texts;
    for (const fs::DirEntry& entry : *entries) {
      if (entry.name.ends_with(suffix)) {
        texts.push_back(
            fs::readFile(exeDir() + "\\" + entry.name).value_or(""));
      }
    }
    return texts;
  }

  static std::string message(const ops::OpOutcome& outcome) {
    return outcome.Err ? outcome.Err->message() : "<no error>";
  }
  // The error, and the rollback's where there is one.
  static std::string explained(const ops::OpOutcome& outcome) {
    std::string text = message(outcome);
    if (outcome.Rollback && !outcome.Rollback->ok()) {
      text += " / rollback: " + outcome.Rollback->error().message();
    }
    return text;
  }

  TempFolder tmp_;
  SourceState source_;
};

}  // namespace bvl::test
