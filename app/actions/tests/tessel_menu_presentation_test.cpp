/*
 * Checks the status menu that buildStatusMenu derives from a service state, an enabled flag, a
 * language choice and a busy flag. A parameterised suite compares the whole entry list in English,
 * so an added, dropped or reordered entry fails it. A separate test reads single titles under
 * Korean and Japanese. Both use a fixture that keeps a test bundle alive, because the titles are
 * looked up in that bundle's tables.
 */
#include "app/actions/tessel_menu_presentation.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::app {
namespace {

using enum TesselServiceState;
using Action = StatusMenuAction;

// One row: the first three fields are the input, the rest is what the menu must show. The toggle's
// text follows `enabled` and not the state, so a service that is stopped but enabled still offers
// "Stop Tessel".
struct MenuCase {
  TesselServiceState state;
  bool enabled;
  bool busy;
  const char* status;
  const char* toggle;
  // True in the rows only when the menu is not busy and the state is not `loading`.
  bool toggleEnabled;
  // The opposite of `busy` in every row, so updating is offered even while the state is still
  // loading.
  bool updateEnabled;
};

// GoogleTest finds this through the argument's namespace and uses it to describe a failing
// parameter.
void PrintTo(const MenuCase& given, std::ostream* out) {
  *out << rawValue(given.state) << (given.enabled ? " enabled" : "") << (given.busy ? " busy" : "");
}

// A test bundle whose tables the localisation reads, with the Japanese table left out.
class StatusMenuTest : public ::testing::Test {
 protected:
  StatusMenuTest()
      : bundle_(config::testing::FixtureBundle::create(
            folder_.path(), config::testing::FixtureIdentity::test, {.omittedLanguages = {"ja"}})),
        context_({.bundle = bundle_.mainBundle()}) {}

 private:
  // Members are built in this order and destroyed in reverse. The bundle is created inside the
  // folder and the context takes the bundle, so another order would use a member before it exists.
  tessel::testing::TemporaryFolder folder_;
  config::testing::FixtureBundle bundle_;
  config::testing::TestRuntimeContext context_;
};

StatusMenuEntry item(std::string title, Action action, bool enabled) {
  return {.isSeparator = false, .title = std::move(title), .action = action, .enabled = enabled};
}

// The action and the enabled flag keep the entry type's own defaults.
StatusMenuEntry separator() { return {.isSeparator = true, .title = {}}; }

class StatusMenu : public StatusMenuTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(StatusMenu, EntriesFollowStateAndBusyFlag) {
  const MenuCase& given = GetParam();
  TesselMenuPresentation presentation{given.state, given.enabled, {}, given.busy};

  std::vector<StatusMenuEntry> expected = {
      item("Tessel", Action::none, false),
      item(given.status, Action::none, false),
      separator(),
      item("Open Tessel", Action::openTessel, true),
      separator(),
      item(given.toggle, Action::toggleService, given.toggleEnabled),
      item("Update Tessel\u2026", Action::updateTessel, given.updateEnabled),
      separator(),
      item("Quit Tessel", Action::quitTessel, true),
  };
  EXPECT_EQ(buildStatusMenu(presentation), expected);
  // The status title is also offered on its own and must agree with the second menu entry.
  EXPECT_EQ(statusTitle(presentation), given.status);
}

// The marks by code point: U+25CB white circle, U+25CF black circle, U+25D0 left half black,
// U+2026 ellipsis.
INSTANTIATE_TEST_SUITE_P(
    States, StatusMenu,
    ::testing::Values(
        MenuCase{loading, false, false, "\u25CB Checking\u2026", "Start Tessel", false, true},
        MenuCase{loading, true, false, "\u25CB Checking\u2026", "Stop Tessel", false, true},
        MenuCase{loading, false, true, "\u25CB Checking\u2026", "Start Tessel", false, false},
        MenuCase{loading, true, true, "\u25CB Checking\u2026", "Stop Tessel", false, false},
        MenuCase{running, false, false, "\u25CF Running", "Start Tessel", true, true},
        MenuCase{running, true, false, "\u25CF Running", "Stop Tessel", true, true},
        MenuCase{running, false, true, "\u25CF Running", "Start Tessel", false, false},
        MenuCase{running, true, true, "\u25CF Running", "Stop Tessel", false, false},
        MenuCase{stopped, false, false, "\u25CB Stopped", "Start Tessel", true, true},
        MenuCase{stopped, true, false, "\u25CB Stopped", "Stop Tessel", true, true},
        MenuCase{stopped, false, true, "\u25CB Stopped", "Start Tessel", false, false},
        MenuCase{stopped, true, true, "\u25CB Stopped", "Stop Tessel", false, false},
        MenuCase{needsAttention, false, false, "\u25D0 Needs attention", "Start Tessel", true,
                 true},
        MenuCase{needsAttention, true, false, "\u25D0 Needs attention", "Stop Tessel", true, true},
        MenuCase{needsAttention, false, true, "\u25D0 Needs attention", "Start Tessel", false,
                 false},
        MenuCase{needsAttention, true, true, "\u25D0 Needs attention", "Stop Tessel", false,
                 false}));

TEST_F(StatusMenuTest, TitlesComeFromTheLanguageTableOrEnglishWithoutOne) {
  using config::TesselLanguage;
  // The bundle has a Korean table: the mark before the status stays and the words change, while
  // the product name at index 0 is the same. Index 1 is the status and index 5 the toggle, as in
  // the full list above.
  TesselMenuPresentation korean{running, true, {TesselLanguage::korean}, false};
  std::vector<StatusMenuEntry> menu = buildStatusMenu(korean);
  EXPECT_EQ(menu[0].title, "Tessel");
  EXPECT_EQ(menu[1].title, "\u25CF 실행 중");
  EXPECT_EQ(menu[5].title, "Tessel 중지");

  // With the Japanese table left out, each title checked here falls back to English. The service
  // is not enabled, so index 5 is "Start Tessel".
  TesselMenuPresentation japanese{stopped, false, {TesselLanguage::japanese}, false};
  menu = buildStatusMenu(japanese);
  EXPECT_EQ(menu[1].title, "\u25CB Stopped");
  EXPECT_EQ(menu[3].title, "Open Tessel");
  EXPECT_EQ(menu[5].title, "Start Tessel");
  EXPECT_EQ(menu[6].title, "Update Tessel\u2026");
}

}  // namespace
}  // namespace tessel::app
