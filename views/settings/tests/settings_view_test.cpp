/*
 * Drives a SettingsView over a ViewWorld, whose fake dependencies answer the model's calls and
 * count them. A typical test sets the answers, loads the model, makes the page, presses a control,
 * lets the operations end, and then checks both what the page shows and which dependency calls
 * were made. Answers come before load() because loadServiceSnapshot supplies the state the page
 * starts from.
 */
#include "views/settings/settings_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFrame>
#include <QTest>

#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "views/kit/link_button.h"
#include "views/kit/operation_runner.h"
#include "views/kit/system_error_message.h"
#include "views/settings/status_dot.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using app::TesselServiceSnapshot;
using app::TesselServiceState;
using testing::ViewWorld;

// Takes the shared pointer by value, so the coroutine keeps the gate alive while it waits. The
// operation stays pending until the test opens the gate, which lets the page be examined in the
// middle of a change.
base::Task<void> heldUntil(std::shared_ptr<base::Gate<>> gate) { co_await gate->wait(); }

// The co_return is never reached, but it makes this function a coroutine, so the exception passes
// through the task and not out of the call that creates it.
base::Task<void> refused() {
  throw std::runtime_error("the agent was not registered");
  co_return;
}

base::Task<TesselServiceSnapshot> snapshot(TesselServiceSnapshot value) { co_return value; }

class SettingsViewTest : public ::testing::Test {
 protected:
  // Left to each test to call, because the page's first sync() shows the model as it is at that
  // moment.
  void makePage() {
    page_ = std::make_unique<SettingsView>(world_.context());
    page_->resize(900, 720);
    page_->show();
  }

  QCheckBox* toggle(TesselSettingsItem item) const { return page_->toggle(item); }

  // A press on the box itself, as a user makes it.
  static void click(QAbstractButton* button) {
    // QTest presses the centre by default, which in a wide row can lie beyond the box and its
    // text. This aims 6 pixels from the left at half height: (6, 10) for a button 20 pixels high.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  }

  // Lets every started operation end and the page follow the model.
  void finishOperations() {
    // The operations must be over before settle() brings the page up to their results. A failed
    // ASSERT here leaves only this helper, and the test goes on.
    ASSERT_TRUE(world_.runUntil([&] { return world_.operations().running() == 0; }));
    world_.settle();
  }

  // The error line under the card, empty while it is hidden.
  QString shownError() const {
    SystemErrorMessage* error = page_->errorMessage();
    // Asks whether the line is hidden within the page, whatever the state of the window around it.
    return error->isVisibleTo(page_.get()) ? error->textLabel()->text() : QString();
  }

  // Declared before the page, so the page is destroyed first, while the context it refers to still
  // exists.
  ViewWorld world_;
  std::unique_ptr<SettingsView> page_;
};

TEST_F(SettingsViewTest, WhileLoadingOnlyTheServiceControlsWait) {
  world_.fake.answers.browserAutomationAvailable = [] { return true; };
  // Without a load() the model stays in its first state, and the page shows what it has before any
  // snapshot.
  makePage();
  ASSERT_EQ(world_.model().serviceState(), TesselServiceState::loading);

  EXPECT_EQ(page_->serviceStatus()->text(), QString::fromUtf8("Checking\u2026"));
  EXPECT_EQ(page_->serviceDot()->colour(), "secondary");
  EXPECT_FALSE(page_->serviceButton()->isEnabled());
  EXPECT_FALSE(toggle(TesselSettingsItem::allowBackgroundRunning)->isEnabled());
  EXPECT_TRUE(toggle(TesselSettingsItem::launchAtLogin)->isEnabled());
  EXPECT_TRUE(toggle(TesselSettingsItem::browserAutomation)->isEnabled());

  // Launch at login can be switched before the first reading of the services.
  ASSERT_TRUE(toggle(TesselSettingsItem::launchAtLogin)->isChecked());
  click(toggle(TesselSettingsItem::launchAtLogin));
  finishOperations();
  EXPECT_EQ(world_.fake.count("setLaunchAtLoginEnabled"), 1);
}

// The held start keeps the model changing. The service button and two toggles are disabled
// meanwhile, while launch at login can still be pressed; its request is dropped, so the
// dependency's count stays 0.
TEST_F(SettingsViewTest, WhileAChangeRunsLaunchAtLoginIsDroppedAndTheToggleShowsTheModel) {
  auto gate = std::make_shared<base::Gate<>>();
  world_.fake.answers.startServiceCore = [gate] { return heldUntil(gate); };
  ASSERT_TRUE(world_.load());
  makePage();
  ASSERT_EQ(page_->serviceButton()->text(), "Start");
  ASSERT_FALSE(toggle(TesselSettingsItem::launchAtLogin)->isChecked());

  QTest::mouseClick(page_->serviceButton(), Qt::LeftButton);
  // Waits for the model's flag first; settle() then lets the page follow it.
  ASSERT_TRUE(world_.runUntil([&] { return world_.model().isChangingService(); }));
  world_.settle();
  EXPECT_FALSE(page_->serviceButton()->isEnabled());
  EXPECT_FALSE(toggle(TesselSettingsItem::allowBackgroundRunning)->isEnabled());
  EXPECT_FALSE(toggle(TesselSettingsItem::browserAutomation)->isEnabled());
  ASSERT_TRUE(toggle(TesselSettingsItem::launchAtLogin)->isEnabled());

  click(toggle(TesselSettingsItem::launchAtLogin));
  // Checked before anything settles, so the press itself must leave the box at the model's value.
  // The check after settle() shows that no later update turns it on.
  EXPECT_FALSE(toggle(TesselSettingsItem::launchAtLogin)->isChecked());
  world_.settle();
  EXPECT_FALSE(toggle(TesselSettingsItem::launchAtLogin)->isChecked());
  EXPECT_EQ(world_.fake.count("setLaunchAtLoginEnabled"), 0);

  // Lets the held start end; until then running() cannot reach 0 and finishOperations() would
  // fail.
  gate->open();
  finishOperations();
  EXPECT_EQ(world_.fake.count("startServiceCore"), 1);
  EXPECT_TRUE(page_->serviceButton()->isEnabled());
  EXPECT_FALSE(toggle(TesselSettingsItem::launchAtLogin)->isChecked());
}

// The snapshot is enabled, so the press asks for !true, which is false: one stopServiceCore and no
// startServiceCore.
TEST_F(SettingsViewTest, TheButtonAsksForTheOppositeOfTheModelsValue) {
  world_.fake.answers.loadServiceSnapshot = [] {
    return snapshot({.state = TesselServiceState::running, .isEnabled = true});
  };
  ASSERT_TRUE(world_.load());
  makePage();
  EXPECT_EQ(page_->serviceStatus()->text(), "Running");
  EXPECT_EQ(page_->serviceDot()->colour(), "green");
  ASSERT_EQ(page_->serviceButton()->text(), "Stop");
  EXPECT_TRUE(toggle(TesselSettingsItem::allowBackgroundRunning)->isChecked());

  QTest::mouseClick(page_->serviceButton(), Qt::LeftButton);
  finishOperations();
  EXPECT_EQ(world_.fake.count("stopServiceCore"), 1);
  EXPECT_EQ(world_.fake.count("startServiceCore"), 0);
}

// One way to ask for a change and the error text expected when it fails. `press` is handed the
// page, so the table can be built before the page exists.
struct FailureCase {
  const char* name;
  std::function<void(SettingsView&)> press;
  QString message;
};

TEST_F(SettingsViewTest, AFailedStartShowsTheTextOfTheControlThatAskedForIt) {
  const std::vector<FailureCase> cases = {
      {"service button",
       [](SettingsView& page) { QTest::mouseClick(page.serviceButton(), Qt::LeftButton); },
       "Tessel Service could not be started."},
      {"background running",
       [](SettingsView& page) {
         click(page.toggle(TesselSettingsItem::allowBackgroundRunning));
       },
       "Allow background running could not be updated."},
  };
  world_.fake.answers.startServiceCore = refused;
  ASSERT_TRUE(world_.load());
  makePage();
  // The cases share one page. A failed start leaves the service off, so the second press asks for
  // a start again, and its text must replace the first one.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.press(*page_);
    finishOperations();
    EXPECT_EQ(shownError(), c.message);
    EXPECT_FALSE(toggle(TesselSettingsItem::allowBackgroundRunning)->isChecked());
    EXPECT_EQ(page_->serviceButton()->text(), "Start");
  }
}

// Switching background running off stops the services as "Stop" does; only the text differs.
TEST_F(SettingsViewTest, AFailedStopShowsTheTextOfTheControlThatAskedForIt) {
  const std::vector<FailureCase> cases = {
      {"service button",
       [](SettingsView& page) { QTest::mouseClick(page.serviceButton(), Qt::LeftButton); },
       "Tessel Service could not be stopped."},
      {"background running",
       [](SettingsView& page) {
         click(page.toggle(TesselSettingsItem::allowBackgroundRunning));
       },
       "Allow background running could not be updated."},
  };
  // Loaded as running and enabled, so that both presses ask for a stop.
  world_.fake.answers.loadServiceSnapshot = [] {
    return snapshot({.state = TesselServiceState::running, .isEnabled = true});
  };
  world_.fake.answers.stopServiceCore = refused;
  ASSERT_TRUE(world_.load());
  makePage();
  int stops = 0;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.press(*page_);
    finishOperations();
    // The fake's count runs on across the cases: 1 after the button, 2 after the toggle, so both
    // controls reach the same call.
    EXPECT_EQ(world_.fake.count("stopServiceCore"), ++stops);
    EXPECT_EQ(shownError(), c.message);
    EXPECT_TRUE(toggle(TesselSettingsItem::allowBackgroundRunning)->isChecked());
    EXPECT_EQ(page_->serviceButton()->text(), "Stop");
  }
}

TEST_F(SettingsViewTest, WithoutABrowserTheFootnoteAsksForOneAndTheToggleStaysOff) {
  world_.fake.answers.browserAutomationAvailable = [] { return false; };
  ASSERT_TRUE(world_.load());
  makePage();
  EXPECT_EQ(page_->browserFootnote()->text(),
            "Install Google Chrome, Chromium, or Microsoft Edge to use Browser Automation. "
            "Tessel does not download a browser.");

  // The toggle can be pressed without a browser; the request ends in the error below and never
  // reaches the dependency, hence the count of 0.
  click(toggle(TesselSettingsItem::browserAutomation));
  finishOperations();
  EXPECT_EQ(shownError(),
            "Install Google Chrome, Chromium, or Microsoft Edge to enable Browser Automation.");
  EXPECT_FALSE(toggle(TesselSettingsItem::browserAutomation)->isChecked());
  EXPECT_EQ(world_.fake.count("setBrowserAutomationEnabled"), 0);
}

TEST_F(SettingsViewTest, AnErrorOfAnotherSectionIsNotShown) {
  ASSERT_TRUE(world_.load());
  makePage();
  world_.model().runtimeProductSurfaceUpgradeFailed();
  world_.settle();
  // Makes sure the model does hold an error, so the empty line on the page comes from the section
  // filter and not from there being nothing to show.
  ASSERT_TRUE(world_.model().errorMessage().has_value());
  EXPECT_EQ(shownError(), QString());
  EXPECT_FALSE(page_->errorMessage()->isVisibleTo(page_.get()));
}

TEST_F(SettingsViewTest, TheLinkOpensTheBackgroundItemsSettings) {
  ASSERT_TRUE(world_.load());
  makePage();
  QTest::mouseClick(page_->backgroundItemsLink(), Qt::LeftButton);
  EXPECT_EQ(world_.fake.count("openBackgroundItemsSettings"), 1);
  // The link goes through the model's dependency and opens no URL through the view platform.
  EXPECT_TRUE(world_.platform.openedURLs.empty());
}

TEST_F(SettingsViewTest, ThreeDividersSeparateTheFourRows) {
  ASSERT_TRUE(world_.load());
  makePage();
  world_.settle();
  // Every row and divider by its top edge in the page, top to bottom.
  std::vector<std::pair<int, std::string>> order;
  // Rows and dividers are compared in the page's coordinates, since a widget's own position is
  // relative to its parent.
  auto top = [&](QWidget* widget) { return widget->mapTo(page_.get(), QPoint(0, 0)).y(); };
  // The button and the checkboxes are direct children of their row widgets, so the parent gives
  // the row's top edge.
  order.emplace_back(top(page_->serviceButton()->parentWidget()), "row");
  for (TesselSettingsItem item : {TesselSettingsItem::allowBackgroundRunning,
                                  TesselSettingsItem::launchAtLogin,
                                  TesselSettingsItem::browserAutomation}) {
    order.emplace_back(top(toggle(item)->parentWidget()), "row");
  }
  const QList<QFrame*> dividers = page_->findChildren<QFrame*>("divider");
  for (QFrame* divider : dividers) order.emplace_back(top(divider), "divider");
  // Pairs sort by their top edge first, so tops of, say, 0, 40 and 55 read as row, divider, row.
  std::sort(order.begin(), order.end());

  std::vector<std::string> kinds;
  for (const auto& [y, kind] : order) kinds.push_back(kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"row", "divider", "row", "divider", "row",
                                             "divider", "row"}));
}

}  // namespace
}  // namespace tessel::views
