#include "platform/privacy_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

using tessel::testing::readFile;
using tessel::testing::writeFile;

class FilePrivacyPlatformTest : public ::testing::Test {
 protected:
  tessel::testing::TemporaryFolder home;
  // Must stay declared after home: members are initialised in declaration order, and this one
  // takes its path from home.
  FilePrivacyPlatform privacy{home.path(), "app.tessel.test"};
};

TEST_F(FilePrivacyPlatformTest, WithoutAStateFileNothingIsGranted) {
  EXPECT_EQ(privacy.stateFile(), home.path() / "Library/Preferences/app.tessel.test.privacy.json");
  EXPECT_FALSE(privacy.isAccessibilityTrusted());
  EXPECT_FALSE(privacy.preflightScreenCapture());
  // An application without an entry needs consent, whereas nullopt is kept for identifiers that
  // cannot be asked about at all.
  EXPECT_EQ(privacy.automationPermission("com.apple.finder"), kAutomationRequiresConsent);
  EXPECT_EQ(privacy.runAppleScript("tell application \"Finder\" to get name of startup disk"),
            std::nullopt);
  // Asking never creates the state file.
  EXPECT_FALSE(std::filesystem::exists(privacy.stateFile()));
}

TEST_F(FilePrivacyPlatformTest, ReadsTheFileAfreshOnEveryQuestion) {
  // The automation numbers come back as the permission status: -600 equals
  // kAutomationTargetNotRunning here, and 0 equals kAutomationGranted further down.
  writeFile(privacy.stateFile(),
            R"({"accessibility": true, "automation": {"com.apple.finder": -600}})");
  EXPECT_TRUE(privacy.isAccessibilityTrusted());
  EXPECT_FALSE(privacy.preflightScreenCapture());
  EXPECT_EQ(privacy.automationPermission("com.apple.finder"), kAutomationTargetNotRunning);
  EXPECT_EQ(privacy.automationPermission("com.apple.systemevents"), kAutomationRequiresConsent);

  // The new file leaves out accessibility, so the earlier grant is gone; a missing key means not
  // granted.
  writeFile(privacy.stateFile(),
            R"({"screenRecording": true, "automation": {"com.apple.finder": 0}})");
  EXPECT_FALSE(privacy.isAccessibilityTrusted());
  EXPECT_TRUE(privacy.preflightScreenCapture());
  EXPECT_EQ(privacy.automationPermission("com.apple.finder"), kAutomationGranted);

  // A file that is not a JSON object says nothing.
  writeFile(privacy.stateFile(), "[true]");
  EXPECT_FALSE(privacy.preflightScreenCapture());
  // JSON cut off in the middle must read as no grant and must not throw.
  writeFile(privacy.stateFile(), "{\"accessibility\": tru");
  EXPECT_FALSE(privacy.isAccessibilityTrusted());
}

TEST_F(FilePrivacyPlatformTest, NoDescriptorForAnEmptyOrNonUtf8Identifier) {
  EXPECT_EQ(privacy.automationPermission(""), std::nullopt);
  // The byte 0xFF never occurs in UTF-8.
  EXPECT_EQ(privacy.automationPermission("com.apple.\xff"), std::nullopt);
}

TEST_F(FilePrivacyPlatformTest, PromptsAreLoggedOnlyWhileNotGranted) {
  EXPECT_FALSE(privacy.promptForAccessibility());
  EXPECT_FALSE(privacy.requestScreenCapture());
  // The first two requests were refused and logged one line each. Once granted, the same calls
  // return true and add nothing, so the log still has two lines.
  writeFile(privacy.stateFile(), R"({"accessibility": true, "screenRecording": true})");
  EXPECT_TRUE(privacy.promptForAccessibility());
  EXPECT_TRUE(privacy.requestScreenCapture());
  EXPECT_EQ(readFile(privacy.eventsFile()), "prompt accessibility\nprompt screenRecording\n");
}

TEST_F(FilePrivacyPlatformTest, ScriptsAnswerTheErrorTheFileGivesTheirApplication) {
  // Entries are found by the application name in the script's tell statement. A number is wrapped
  // as NSAppleScriptErrorNumber, while an object is returned as it stands.
  writeFile(privacy.stateFile(), R"({"scripts": {"System Events": -1743,
                                                 "Finder": {"NSAppleScriptErrorMessage": "no"}}})");
  EXPECT_EQ(
      privacy.runAppleScript("tell application \"System Events\" to get name of current user"),
      (base::Json{{"NSAppleScriptErrorNumber", -1743}}));
  EXPECT_EQ(
      privacy.runAppleScript("tell application \"Finder\"\nget name of startup disk\nend tell"),
      (base::Json{{"NSAppleScriptErrorMessage", "no"}}));
  // Nullopt means that the script ran without error, both for an application the file does not
  // list and for a script that names none.
  EXPECT_EQ(privacy.runAppleScript("tell application \"Music\" to play"), std::nullopt);
  EXPECT_EQ(privacy.runAppleScript("beep"), std::nullopt);
  // Scripts are logged whatever their result, one line each, so the line breaks in the Finder
  // script become spaces.
  EXPECT_EQ(readFile(privacy.eventsFile()),
            "script tell application \"System Events\" to get name of current user\n"
            "script tell application \"Finder\" get name of startup disk end tell\n"
            "script tell application \"Music\" to play\n"
            "script beep\n");
}

}  // namespace
}  // namespace tessel::platform
