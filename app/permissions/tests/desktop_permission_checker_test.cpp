/*
 * Checks how DesktopPermissionChecker turns platform answers into permission states, and which
 * prompts, scripts and settings panes its requests cause. Tests on the fixture write a JSON state
 * file, call the checker, then read back the events file and the opener's log. The tests of status
 * codes and script error numbers use the in-memory platform and pass no opener. Each test builds
 * its own platform, so the DISPLAY variable is the one thing here shared across the process, and
 * the fixture removes it and puts it back.
 */
#include "app/permissions/desktop_permission_checker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/privacy_anchors.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "platform/testing/memory_privacy_platform.h"

namespace tessel::app {
namespace {

using tessel::testing::readFile;
using tessel::testing::writeFile;

constexpr const char* kScreenCaptureAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
constexpr const char* kAutomationAddress =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

// The live privacy state file and the live settings opener on a temporary home, with no desktop:
// what the checker asked for shows in the events file and the opener's log.
class DesktopPermissionCheckerTest : public ::testing::Test {
 protected:
  // The value is copied into a string before unsetenv, because the pointer from getenv may not
  // outlive the change. The fixture's members are already built at this point, but the variable is
  // gone before the test body makes its first call.
  void SetUp() override {
    if (const char* display = std::getenv("DISPLAY")) savedDisplay_ = display;
    ::unsetenv("DISPLAY");
  }
  // A variable that was unset at the start stays unset: savedDisplay_ is then empty and nothing is
  // written back.
  void TearDown() override {
    if (savedDisplay_) ::setenv("DISPLAY", savedDisplay_->c_str(), 1);
  }

  // Tests may call this between two requests on the same checker and expect the second request to
  // see the new state, so the state must be read afresh and not cached.
  void writeState(const std::string& json) { writeFile(privacy->stateFile(), json); }
  std::string events() const { return readFile(privacy->eventsFile()); }
  std::vector<std::string> opened() const { return log->lines(); }

  tessel::testing::TemporaryFolder home;
  std::shared_ptr<platform::FilePrivacyPlatform> privacy =
      std::make_shared<platform::FilePrivacyPlatform>(home.path(), "app.tessel.test");
  std::shared_ptr<platform::CapturingSystemLog> log =
      std::make_shared<platform::CapturingSystemLog>();
  std::shared_ptr<platform::ScriptedProcessRunner> runner =
      std::make_shared<platform::ScriptedProcessRunner>();
  // Must stay below privacy, log and runner: members are initialised in declaration order, and
  // this initialiser reads all three.
  DesktopPermissionChecker checker{privacy, platform::liveSettingsOpener(log, runner)};

 private:
  std::optional<std::string> savedDisplay_;
};

struct AutomationCase {
  const char* name;
  // Empty stands for an application that no descriptor can be made for; the test then asks with an
  // empty identifier.
  std::optional<int> status;
  DesktopPermissionState expected;
};

class AutomationStateTest : public ::testing::TestWithParam<AutomationCase> {};

TEST_P(AutomationStateTest, MapsTheStatusOfThePermissionCheck) {
  auto privacy = std::make_shared<platform::testing::MemoryPrivacyPlatform>();
  if (GetParam().status) privacy->automation["com.apple.finder"] = *GetParam().status;
  // A null opener is enough, since this test only reads a state.
  DesktopPermissionChecker checker(privacy, nullptr);
  // The memory double makes no descriptor from an empty identifier.
  std::string identifier = GetParam().status ? "com.apple.finder" : "";
  EXPECT_EQ(checker.automationState(identifier), GetParam().expected);
}

// Of these codes only -1743 reads as a refusal. Both -1744 and -600 leave the question open, and a
// code with no meaning of its own here, such as -50, gives unavailable, just as a missing
// descriptor does. The lambda makes the case name the test's suffix, so names must be unique and
// hold only characters that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Codes, AutomationStateTest,
    ::testing::Values(
        AutomationCase{"noErr", 0, DesktopPermissionState::granted},
        AutomationCase{"notPermitted", -1743, DesktopPermissionState::notGranted},
        AutomationCase{"requiresConsent", -1744, DesktopPermissionState::notDetermined},
        AutomationCase{"targetNotRunning", -600, DesktopPermissionState::notDetermined},
        AutomationCase{"other", -50, DesktopPermissionState::unavailable},
        AutomationCase{"noDescriptor", std::nullopt, DesktopPermissionState::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

// Without recorded answers the two yes-or-no permissions read as not granted, while automation,
// which can tell "never asked" from "refused", reads as not determined. The empty events file and
// log show that a snapshot is a pure read.
TEST_F(DesktopPermissionCheckerTest, SnapshotWithoutStateFileGrantsNothingAndPromptsNothing) {
  DesktopPermissionSnapshot expected{{
      {DesktopPermissionKind::accessibility, DesktopPermissionState::notGranted},
      {DesktopPermissionKind::screenRecording, DesktopPermissionState::notGranted},
      {DesktopPermissionKind::systemEventsAutomation, DesktopPermissionState::notDetermined},
      {DesktopPermissionKind::finderAutomation, DesktopPermissionState::notDetermined},
  }};
  EXPECT_EQ(checker.snapshot(), expected);
  EXPECT_EQ(events(), "");
  EXPECT_TRUE(opened().empty());
}

TEST_F(DesktopPermissionCheckerTest, SnapshotReadsEachPermissionFromTheState) {
  // Finder not running reads as not determined, never as refused.
  writeState(R"({"accessibility": true, "screenRecording": false,
                 "automation": {"com.apple.systemevents": -1743, "com.apple.finder": -600}})");
  DesktopPermissionSnapshot expected{{
      {DesktopPermissionKind::accessibility, DesktopPermissionState::granted},
      {DesktopPermissionKind::screenRecording, DesktopPermissionState::notGranted},
      {DesktopPermissionKind::systemEventsAutomation, DesktopPermissionState::notGranted},
      {DesktopPermissionKind::finderAutomation, DesktopPermissionState::notDetermined},
  }};
  EXPECT_EQ(checker.snapshot(), expected);
}

// The first request runs with no state file and so prompts; the second finds the permission
// granted and adds nothing. One event line in total proves both halves.
TEST_F(DesktopPermissionCheckerTest, AccessibilityRequestPromptsOnlyWhileNotTrustedAndOpensNoPane) {
  checker.request(DesktopPermissionKind::accessibility);
  writeState(R"({"accessibility": true})");
  checker.request(DesktopPermissionKind::accessibility);
  EXPECT_EQ(events(), "prompt accessibility\n");
  EXPECT_TRUE(opened().empty());
}

// The refused request both prompts and opens the pane. After the grant a second request does
// neither, so the counts stay at one each. The runner stays unused because, without a display, the
// opener logs the address instead of starting a process.
TEST_F(DesktopPermissionCheckerTest, ScreenRecordingRefusedOpensItsPane) {
  checker.request(DesktopPermissionKind::screenRecording);
  EXPECT_EQ(opened(), std::vector<std::string>{std::string("Opening ") + kScreenCaptureAddress});

  writeState(R"({"screenRecording": true})");
  checker.request(DesktopPermissionKind::screenRecording);
  EXPECT_EQ(opened().size(), 1u);
  EXPECT_EQ(events(), "prompt screenRecording\n");
  EXPECT_TRUE(runner->calls().empty());
}

struct AutomationRequestCase {
  const char* name;
  DesktopPermissionKind kind;
  const char* application;
  // The script's error as the state file gives it; empty for none.
  const char* error;
  bool opensAutomationPane;
};

// Adds the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class AutomationRequestTest : public DesktopPermissionCheckerTest,
                              public ::testing::WithParamInterface<AutomationRequestCase> {};

TEST_P(AutomationRequestTest, RunsTheScriptAndOpensThePaneOnlyAfterARefusal) {
  const AutomationRequestCase& c = GetParam();
  // Looks at the first character, so an empty error writes no state file and the script succeeds.
  // Otherwise the text is spliced in as raw JSON: "Finder" with -1743 gives {"scripts": {"Finder":
  // -1743}}, and an object can be given the same way.
  if (*c.error)
    writeState(std::string(R"({"scripts": {")") + c.application + "\": " + c.error + "}}");
  checker.request(c.kind);

  // The scripts are spelled out here, so a change of wording in the checker fails the test. The
  // event line is the same in every case: the script is recorded whether it succeeds or fails.
  std::string script = c.kind == DesktopPermissionKind::finderAutomation
                           ? "tell application \"Finder\" to get name of startup disk"
                           : "tell application \"System Events\" to get name of current user";
  EXPECT_EQ(events(), "script " + script + "\n");
  std::vector<std::string> expected;
  if (c.opensAutomationPane) expected.push_back(std::string("Opening ") + kAutomationAddress);
  EXPECT_EQ(opened(), expected);
}

// The pane opens only for the number -1743. Another number, -1728, does not open it, nor does an
// error object that carries "-1743" as text.
INSTANTIATE_TEST_SUITE_P(
    Answers, AutomationRequestTest,
    ::testing::Values(
        AutomationRequestCase{"systemEventsGranted", DesktopPermissionKind::systemEventsAutomation,
                              "System Events", "", false},
        AutomationRequestCase{"systemEventsRefused", DesktopPermissionKind::systemEventsAutomation,
                              "System Events", "-1743", true},
        AutomationRequestCase{"finderRefused", DesktopPermissionKind::finderAutomation, "Finder",
                              "-1743", true},
        AutomationRequestCase{"finderOtherError", DesktopPermissionKind::finderAutomation, "Finder",
                              "-1728", false},
        AutomationRequestCase{"finderErrorWithoutNumber", DesktopPermissionKind::finderAutomation,
                              "Finder", R"({"NSAppleScriptErrorNumber": "-1743"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A real number is converted, so -1728.0 answers -1728, but text is not parsed. An empty answer
// has two meanings: "succeeds" has no entry and so no error, while "text" and "message" failed
// without a usable number. A caller cannot tell these apart by the result.
TEST(RequestAutomationTest, AnswersTheErrorNumberOnlyWhenItIsANumber) {
  auto privacy = std::make_shared<platform::testing::MemoryPrivacyPlatform>();
  privacy->scriptErrors["integer"] = base::Json{{"NSAppleScriptErrorNumber", -1743}};
  privacy->scriptErrors["real"] = base::Json{{"NSAppleScriptErrorNumber", -1728.0}};
  privacy->scriptErrors["text"] = base::Json{{"NSAppleScriptErrorNumber", "-1743"}};
  privacy->scriptErrors["message"] = base::Json{{"NSAppleScriptErrorMessage", "failed"}};
  DesktopPermissionChecker checker(privacy, nullptr);
  EXPECT_EQ(checker.requestAutomation("integer"), -1743);
  EXPECT_EQ(checker.requestAutomation("real"), -1728);
  EXPECT_EQ(checker.requestAutomation("text"), std::nullopt);
  EXPECT_EQ(checker.requestAutomation("message"), std::nullopt);
  EXPECT_EQ(checker.requestAutomation("succeeds"), std::nullopt);
}

// The last two anchors, one with a space and one with a '#', must add no line, so the log holds
// exactly the four valid addresses in the order of the calls.
TEST_F(DesktopPermissionCheckerTest, OpensEachAnchorAndNothingForAnAnchorThatFormsNoAddress) {
  for (const char* anchor : {privacyAccessibilityAnchor, privacyAppBundlesAnchor,
                             privacyFilesAndFoldersAnchor, privacyAllFilesAnchor}) {
    checker.openPrivacySettings(anchor);
  }
  checker.openPrivacySettings("Privacy Accessibility");
  checker.openPrivacySettings("Privacy#Accessibility");
  EXPECT_EQ(
      opened(),
      (std::vector<std::string>{
          "Opening x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility",
          "Opening x-apple.systempreferences:com.apple.preference.security?Privacy_AppBundles",
          "Opening x-apple.systempreferences:com.apple.preference.security?Privacy_FilesAndFolders",
          "Opening x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"}));
}

}  // namespace
}  // namespace tessel::app
