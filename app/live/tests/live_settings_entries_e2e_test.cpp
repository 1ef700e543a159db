// The live entries that need no running Core: launch at login, browser flag, folders, the update
// entries of the interim client, over a test bundle in its own HOME with its own tessel-launchd.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "app/live/tests/live_world.h"
#include "base/testing/file_checks.h"
#include "config/validation_error.h"
#include "update/transaction_journal.h"
#include "update/update_error.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using tessel::testing::writeFile;

class LiveSettingsEntriesTest : public ::testing::Test, protected testing::LiveWorld {
 protected:
  // Asks the service management directly for the login agent's plist, not through the entries, so
  // the checks don't rest on what an entry reports about itself.
  platform::AgentServiceStatus loginAgent() {
    return livePlatform()
        .serviceManagement->agent(identity_.productNamespace + ".menu-login.plist")
        ->status();
  }
};

TEST_F(LiveSettingsEntriesTest, OnlyTheValueOneSkipsTheLoginItemAtLaunch) {
  struct Case {
    std::optional<std::string> value;
    bool registers;
  };
  // The comparison is with the exact text "1": "true" and an empty value still register the login
  // item, just as an unset variable does.
  for (const Case& c : {Case{"1", false}, Case{"0", true}, Case{"true", true}, Case{"", true},
                        Case{std::nullopt, true}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      // The settings look names up in this map at call time, so a change here reaches the model
      // although it is built only once.
      variables_["KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION"] = *c.value;
    } else {
      variables_.erase("KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION");
    }
    entries().configureLaunchAtLogin();
    EXPECT_EQ(loginAgent() == platform::AgentServiceStatus::enabled, c.registers);
    // Turning the item off stores a preference of its own, so the keys are removed after it, not
    // before. The next case then begins unregistered and with no stored wish.
    entries().setLaunchAtLoginEnabled(false);
    defaults_->removeValue("menuLoginEnabled");
    defaults_->removeValue("menuLoginPreferenceInitialized");
  }
}

TEST_F(LiveSettingsEntriesTest, LaunchAtLoginStoresTheWishOnlyAfterTheRegistration) {
  entries().setLaunchAtLoginEnabled(true);
  EXPECT_EQ(loginAgent(), platform::AgentServiceStatus::enabled);
  EXPECT_EQ(defaults_->boolValue("menuLoginEnabled"), true);
  EXPECT_EQ(defaults_->boolValue("menuLoginPreferenceInitialized"), true);

  entries().setLaunchAtLoginEnabled(false);
  EXPECT_EQ(loginAgent(), platform::AgentServiceStatus::notRegistered);
  EXPECT_EQ(defaults_->boolValue("menuLoginEnabled"), false);

  // Cleared so that the absent values below prove that the failed call stored nothing; otherwise
  // the false from the previous step would still be there.
  defaults_->removeValue("menuLoginEnabled");
  defaults_->removeValue("menuLoginPreferenceInitialized");
  // Without the login helper the registration is refused, and the error has to come before either
  // key is written.
  fs::remove(paths_.loginHelperExecutable());
  EXPECT_THROW(entries().setLaunchAtLoginEnabled(true), config::ValidationError);
  EXPECT_EQ(defaults_->value("menuLoginEnabled"), std::nullopt);
  EXPECT_EQ(defaults_->value("menuLoginPreferenceInitialized"), std::nullopt);
}

TEST_F(LiveSettingsEntriesTest, TheBrowserFlagIsFalseWithoutAValidConfiguration) {
  // Host and port are the same valid lines in each case with a file, so the browser line alone
  // decides the result.
  const std::string base = "KESTREL_HOST=127.0.0.1\nKESTREL_PORT=" + std::to_string(port_) + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool expected;
  };
  const Case cases[] = {
      {"enabled", base + "KESTREL_BROWSER_ENABLED=true\n", true},
      {"disabled", base + "KESTREL_BROWSER_ENABLED=false\n", false},
      {"an invalid value", base + "KESTREL_BROWSER_ENABLED=maybe\n", false},
      {"no file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so that the case without a file does not read the text of the case before it.
    // Removing a file that is already gone is not an error.
    fs::remove(paths_.configurationFile());
    if (c.text) writeFile(paths_.configurationFile(), *c.text, 0600);
    EXPECT_EQ(entries().loadBrowserAutomationEnabled(), c.expected);
  }
}

TEST_F(LiveSettingsEntriesTest, FoldersAreTitledByTheirLastComponent) {
  std::vector<TesselFileAccess> folders = entries().uncheckedStandardFolders();
  // Fatal, as `folders[0]` is read below.
  ASSERT_EQ(folders.size(), 3u);
  for (const TesselFileAccess& folder : folders) {
    // Standard folders use their title as the localization key. A folder the user picks, such as
    // Projects below, has no key and is shown under its own name.
    EXPECT_EQ(folder.localizedTitleKey, folder.title);
    EXPECT_EQ(folder.url, environment_.home() / folder.title);
    EXPECT_EQ(folder.state, TesselFileAccessState::notChecked);
  }
  EXPECT_EQ(folders[0].title, "Desktop");

  fs::create_directories(environment_.home() / "Projects");
  TesselFileAccess projects = entries().checkFolder(environment_.home() / "Projects");
  EXPECT_EQ(projects.title, "Projects");
  EXPECT_EQ(projects.state, TesselFileAccessState::accessible);
  EXPECT_EQ(projects.localizedTitleKey, std::nullopt);
  // The root has no last component, so the title falls back to the path itself instead of being
  // empty.
  EXPECT_EQ(entries().checkFolder("/").title, "/");
}

TEST_F(LiveSettingsEntriesTest, TheUpdateEntriesReadTheJournalAndRefuseToUpdateOverAnUnsettledOne) {
  // A missing journal means that there is no outcome to report, which differs from the unusable
  // one below, where the load throws.
  EXPECT_EQ(entries().loadUpdateOutcome(), std::nullopt);

  fs::path journal = update::DesktopUpdateTransactionRecovery::journalPath(paths_);
  fs::create_directories(journal.parent_path());
  // Valid JSON without any of a journal's fields: present, but not something that can be settled.
  writeFile(journal, "{}", 0600);
  EXPECT_THROW(entries().loadUpdateOutcome(), update::TesselUpdateError);

  // The update client's own apply: the journal is settled first, and this one cannot be.
  std::optional<update::TesselUpdateError::Kind> refusal;
  // If nothing is thrown, `refusal` stays empty and the comparison below fails, so a silent
  // success is caught too.
  try {
    run(entries().performUpdate([](update::TesselUpdateProgress) {}, std::stop_token()));
  } catch (const update::TesselUpdateError& error) {
    refusal = error.kind();
  }
  EXPECT_EQ(refusal, update::TesselUpdateError::Kind::needsAttention);
  // The refused update must leave the unsettled journal as it was, not replace it with one of its
  // own.
  EXPECT_EQ(tessel::testing::readFile(journal), "{}");
}

TEST_F(LiveSettingsEntriesTest, TheModelsMarksLiveInTheUserDefaults) {
  const TesselSystemDependencies& record = entries();
  EXPECT_FALSE(record.loadPendingTunnelRecovery());
  EXPECT_EQ(record.loadDismissedUpdateGuidance(), std::nullopt);
  // The record writes to the same in-memory defaults the fixture holds, so the exact key names can
  // be checked from outside before the values are read back through the record.
  record.savePendingTunnelRecovery(true);
  record.saveAccessibilityRefreshPending(true);
  record.saveDismissedUpdateGuidance("0123");
  EXPECT_EQ(defaults_->boolValue("app.tessel.pendingTunnelRecovery"), true);
  EXPECT_EQ(defaults_->boolValue("backgroundAccessibilityRefreshPending"), true);
  EXPECT_EQ(defaults_->stringValue("app.tessel.dismissedUpdateGuidance"), "0123");
  EXPECT_TRUE(record.loadPendingTunnelRecovery());
  EXPECT_TRUE(record.loadAccessibilityRefreshPending());
}

}  // namespace
}  // namespace tessel::app
