/*
 * Checks that the permission card flags are stored in user defaults, read back after a restart and
 * announced to subscribers. The tests work on a real defaults file in a temporary folder. Opening
 * the defaults again over that folder stands for a new process.
 */
#include "app/model/permission_card_flags.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/user_defaults.h"

namespace tessel::app {
namespace {

class PermissionCardFlagsTest : public ::testing::Test {
 protected:
  // Defaults over the real file of the test identity, as a new process would open them.
  std::shared_ptr<platform::FileUserDefaults> openDefaults() {
    return std::make_shared<platform::FileUserDefaults>(home_.path(), "app.tessel.test");
  }

  // GoogleTest builds a new fixture for each test, so flags stored by one test can't be seen by
  // another.
  tessel::testing::TemporaryFolder home_;
};

TEST_F(PermissionCardFlagsTest, AbsentFlagsReadFalse) {
  PermissionCardFlags flags(openDefaults());
  EXPECT_EQ(flags.values(), PermissionCardFlagValues{});
}

// The text "yes" isn't taken for true, and the valid value beside it is still read.
TEST_F(PermissionCardFlagsTest, NonBooleanValueReadsFalse) {
  auto defaults = openDefaults();
  defaults->setValue("app.tessel.permissionsGuideDismissed", base::Json("yes"));
  defaults->setValue("app.tessel.permissionsFileChecksExpanded", base::Json(true));
  PermissionCardFlags flags(defaults);
  EXPECT_EQ(flags.values(), (PermissionCardFlagValues{.isFileChecksExpanded = true}));
}

TEST_F(PermissionCardFlagsTest, ChangesSurviveARestartUnderTheirOwnKeys) {
  {
    // The inner scope destroys the flags and their defaults before the file is opened again, so
    // the values below can't come from the first object.
    PermissionCardFlags flags(openDefaults());
    flags.set(PermissionCardFlag::guideDismissed, true);
    flags.set(PermissionCardFlag::automationExpanded, true);
  }
  auto reopened = openDefaults();
  EXPECT_EQ(reopened->boolValue("app.tessel.permissionsGuideDismissed"), true);
  EXPECT_EQ(reopened->boolValue("app.tessel.permissionsAutomationExpanded"), true);
  // This flag was never set, so its key must be absent: a change writes its own key, not the whole
  // set.
  EXPECT_EQ(reopened->value("app.tessel.permissionsGuideVisible"), std::nullopt);
  PermissionCardFlags flags(reopened);
  EXPECT_EQ(flags.values(), (PermissionCardFlagValues{.isPermissionGuideDismissed = true,
                                                      .isAutomationExpanded = true}));
}

TEST_F(PermissionCardFlagsTest, SubscribersHearEachChangeOnceAndNoRepeat) {
  PermissionCardFlags flags(openDefaults());
  // Each change as the subscriber saw it: the flag and the value it read then.
  std::vector<std::pair<PermissionCardFlag, bool>> heard;
  // Reading the flag inside the callback shows that the new value is already in place when
  // subscribers are called.
  Subscription subscription = flags.subscribe(
      [&](PermissionCardFlag flag) { heard.emplace_back(flag, flags.value(flag)); });
  flags.set(PermissionCardFlag::guideVisible, true);
  // Setting the value it already has must not be announced, so four calls give three entries.
  flags.set(PermissionCardFlag::guideVisible, true);
  flags.set(PermissionCardFlag::fileChecksExpanded, true);
  flags.set(PermissionCardFlag::guideVisible, false);
  using Heard = std::vector<std::pair<PermissionCardFlag, bool>>;
  EXPECT_EQ(heard, (Heard{{PermissionCardFlag::guideVisible, true},
                          {PermissionCardFlag::fileChecksExpanded, true},
                          {PermissionCardFlag::guideVisible, false}}));
  subscription.reset();
  // A change after the subscription is reset must leave the count at three.
  flags.set(PermissionCardFlag::automationExpanded, true);
  EXPECT_EQ(heard.size(), 3u);
}

}  // namespace
}  // namespace tessel::app
