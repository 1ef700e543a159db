/*
 * Drives the About page with mouse clicks and model calls and checks what its widgets then show. A
 * test prepares its ViewWorld, builds the page with makePage(), acts, and lets pending work run
 * through settle() or runUntil() before it reads the result. The update itself is scripted:
 * performUpdate is replaced by a coroutine that reports one stage and then holds, so the page can
 * be examined in the middle of an update. The script has to be in place before the press that
 * starts the update.
 */
#include "views/about/about_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <QTest>

#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "base/async/sleep_for.h"
#include "base/json.h"
#include "views/about/app_update_card.h"
#include "views/about/product_header.h"
#include "views/kit/link_button.h"
#include "views/kit/system_error_message.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using app::TesselUpdateProgressHandler;
using testing::ViewWorld;
using update::TesselUpdateProgress;

// An update that reports `progress`, then waits for `gate` and applies.
base::Task<bool> updateHeldAt(TesselUpdateProgressHandler report, TesselUpdateProgress progress,
                              std::shared_ptr<base::Gate<>> gate) {
  // Reported before the coroutine first waits, so the stage is known for as long as the update is
  // held.
  report(progress);
  // The coroutine has its own shared_ptr to the gate, which keeps the gate alive while it is
  // suspended here.
  co_await gate->wait();
  co_return true;
}

// An update that reports `progress`, then downloads until it is cancelled.
base::Task<bool> updateUntilCancelled(TesselUpdateProgressHandler report,
                                      TesselUpdateProgress progress, std::stop_token stop) {
  report(progress);
  // The hour only has to outlast the test; the wait is meant to end through the stop token.
  co_await base::sleepFor(std::chrono::hours(1), stop);
  co_return true;
}

class AboutViewTest : public ::testing::Test {
 protected:
  explicit AboutViewTest(testing::ViewWorldOptions options = {}) : world_(std::move(options)) {}

  // Kept out of the constructor so that a test can script the fake, load the world or count log
  // lines before the page exists.
  void makePage() {
    page_ = std::make_unique<AboutView>(world_.context());
    page_->resize(900, 720);
    page_->show();
  }

  AppUpdateCard& card() const { return *page_->updateCard(); }

  // Asks whether the widget would be visible with the page shown: false if it, or a parent between
  // it and the page, is hidden. Whether the window really appears on a screen doesn't matter.
  bool shows(QWidget* widget) const { return widget->isVisibleTo(page_.get()); }

  std::vector<QString> labels() const {
    std::vector<QString> texts;
    for (QLabel* label : page_->rowLabels()) texts.push_back(label->text());
    return texts;
  }

  // Declared before page_, so it is destroyed after it: the page is built on the world's context,
  // which must outlive it.
  ViewWorld world_;
  std::unique_ptr<AboutView> page_;
};

// The hidden parts exist as widgets even when idle, so these checks ask for visibility and not for
// null pointers.
TEST_F(AboutViewTest, IdleTheCardShowsOnlyItsTitleAndTheUpdateButton) {
  ASSERT_TRUE(world_.load());
  makePage();
  EXPECT_EQ(card().titleLabel()->text(), "Update Tessel");
  EXPECT_FALSE(shows(card().messageLabel()));
  EXPECT_FALSE(shows(card().stageLabel()));
  EXPECT_FALSE(shows(card().progressBar()));
  EXPECT_FALSE(shows(card().cancelButton()));
  EXPECT_FALSE(shows(card().errorMessage()));
  EXPECT_TRUE(shows(card().updateButton()));
  EXPECT_TRUE(card().updateButton()->isEnabled());
}

TEST_F(AboutViewTest, TwoQuickPressesStartOneUpdate) {
  auto gate = std::make_shared<base::Gate<>>();
  // This script ignores its stop token, so only opening the gate ends the update.
  world_.fake.answers.performUpdate = [gate](TesselUpdateProgressHandler report, std::stop_token) {
    return updateHeldAt(std::move(report), TesselUpdateProgress::checking(), gate);
  };
  ASSERT_TRUE(world_.load());
  makePage();

  QTest::mouseClick(card().updateButton(), Qt::LeftButton);
  // Read before settle(), so the button has to be disabled within the press itself. The second
  // click below then falls on a disabled button.
  EXPECT_FALSE(card().updateButton()->isEnabled());
  QTest::mouseClick(card().updateButton(), Qt::LeftButton);
  world_.settle();
  EXPECT_EQ(card().stageLabel()->text(), QString::fromUtf8("Checking for updates\u2026"));
  EXPECT_TRUE(shows(card().cancelButton()));

  gate->open();
  // The model holds no progress once the update is over, whatever its outcome.
  ASSERT_TRUE(world_.runUntil([&] { return !world_.model().updateProgress(); }));
  world_.settle();
  // Counted after the update has ended and the world has settled, so a second start that had only
  // been queued would be counted too.
  EXPECT_EQ(world_.fake.count("performUpdate"), 1);
  EXPECT_EQ(card().messageLabel()->text(),
            QString::fromUtf8("Update applied. Restarting Tessel\u2026"));
}

TEST_F(AboutViewTest, NoCancelWhileInstallingAndALateCancelChangesNothing) {
  auto gate = std::make_shared<base::Gate<>>();
  world_.fake.answers.performUpdate = [gate](TesselUpdateProgressHandler report, std::stop_token) {
    return updateHeldAt(std::move(report), TesselUpdateProgress::installing(), gate);
  };
  ASSERT_TRUE(world_.load());
  makePage();

  QTest::mouseClick(card().updateButton(), Qt::LeftButton);
  ASSERT_TRUE(world_.runUntil(
      [&] { return world_.model().updateProgress() == TesselUpdateProgress::installing(); }));
  // The model has reached the stage by now; settling lets the page follow it before the labels are
  // read.
  world_.settle();
  EXPECT_EQ(card().stageLabel()->text(),
            QString::fromUtf8("Installing update. Tessel will restart\u2026"));
  EXPECT_FALSE(shows(card().cancelButton()));
  EXPECT_FALSE(card().updateButton()->isEnabled());

  // Called on the model because the button is hidden at this stage. The gate opens only
  // afterwards, so the cancel arrives while the update is still running, and the message must
  // still be the one for an applied update.
  world_.model().cancelUpdate();
  gate->open();
  ASSERT_TRUE(world_.runUntil([&] { return !world_.model().updateProgress(); }));
  world_.settle();
  EXPECT_EQ(card().messageLabel()->text(),
            QString::fromUtf8("Update applied. Restarting Tessel\u2026"));
}

TEST_F(AboutViewTest, CancelWhileDownloadingEndsWithUpdateCancelled) {
  world_.fake.answers.performUpdate = [](TesselUpdateProgressHandler report, std::stop_token stop) {
    return updateUntilCancelled(std::move(report), TesselUpdateProgress::downloading(0.4), stop);
  };
  ASSERT_TRUE(world_.load());
  makePage();

  QTest::mouseClick(card().updateButton(), Qt::LeftButton);
  ASSERT_TRUE(world_.runUntil([&] {
    return world_.model().updateProgress() == TesselUpdateProgress::downloading(0.4);
  }));
  world_.settle();
  ASSERT_TRUE(shows(card().progressBar()));
  // The bar counts in thousandths: a fraction of 0.4 gives 0.4 × 1000 = 400.
  EXPECT_EQ(card().progressBar()->value(), 400);
  EXPECT_EQ(card().progressBar()->maximum(), 1000);
  EXPECT_FALSE(shows(card().stageLabel()));
  ASSERT_TRUE(shows(card().cancelButton()));

  QTest::mouseClick(card().cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(world_.runUntil([&] { return !world_.model().updateProgress(); }));
  world_.settle();
  EXPECT_EQ(card().messageLabel()->text(), "Update cancelled.");
  EXPECT_TRUE(shows(card().messageLabel()));
  EXPECT_FALSE(shows(card().progressBar()));
  EXPECT_FALSE(shows(card().cancelButton()));
  // Cancelling counts as an outcome, not a failure: it leaves a message, no error, and an update
  // button ready for another try.
  EXPECT_FALSE(shows(card().errorMessage()));
  EXPECT_TRUE(card().updateButton()->isEnabled());
}

TEST_F(AboutViewTest, TheAboutSectionsErrorShowsInTheUpdateCard) {
  ASSERT_TRUE(world_.load());
  makePage();
  // Raises the error on the model directly, with no update run, to show that the card follows the
  // section's error and not just its own update.
  world_.model().runtimeProductSurfaceUpgradeFailed();
  world_.settle();
  ASSERT_TRUE(shows(card().errorMessage()));
  EXPECT_EQ(card().errorMessage()->textLabel()->text(), "Tessel update could not be completed.");
}

TEST_F(AboutViewTest, TheHeaderAndRowsComeFromTheDeploymentRecord) {
  // The expected values are parsed from the same bundle dictionary the world holds, so the test
  // needs no fixed version or name. The world isn't loaded here: the page has to show these rows
  // without it.
  const config::TesselDeploymentMetadata record =
      config::TesselDeploymentMetadata::parse(world_.bundle().infoDictionary());
  const std::string origin = record.serverOrigin.text;
  ASSERT_EQ(record.serverOrigin.scheme, "https");
  makePage();

  EXPECT_EQ(page_->header()->nameLabel()->text(), QString::fromStdString(record.displayName));
  EXPECT_EQ(page_->header()->taglineLabel()->text(), "Connect your AI assistant to Tessel.");
  EXPECT_EQ(page_->header()->icon()->size(), QSize(52, 52));
  EXPECT_EQ(labels(), (std::vector<QString>{"Version", "Build", "Documentation", "Privacy Policy",
                                            "Licenses"}));
  const std::vector<QWidget*>& values = page_->rowValues();
  // The casts rely on the row order compared just above: 0 is the version, 1 the build, 2 the
  // documentation and 3 the privacy policy.
  EXPECT_EQ(static_cast<QLabel*>(values[0])->text(), QString::fromStdString(record.productVersion));
  // The build row shows the first seven characters of the commit; substr gives the whole text if
  // it is shorter.
  EXPECT_EQ(static_cast<QLabel*>(values[1])->text(),
            QString::fromStdString(record.sourceCommit.substr(0, 7)));

  QTest::mouseClick(static_cast<LinkButton*>(values[2]), Qt::LeftButton);
  QTest::mouseClick(static_cast<LinkButton*>(values[3]), Qt::LeftButton);
  EXPECT_EQ(world_.platform.openedURLs,
            (std::vector<std::string>{origin, origin + "/privacy.html"}));
}

class AboutWithoutRecordTest : public AboutViewTest {
 protected:
  // The empty dictionary has to go through the base constructor, because the world is built there,
  // before the test body runs.
  AboutWithoutRecordTest()
      : AboutViewTest({.infoDictionary = base::Json::object()}) {}
};

TEST_F(AboutWithoutRecordTest, AnUnreadableRecordGivesNoNameNoLinksAndOneLogLine) {
  // Taken just before the page is built, so that lines logged while the world was set up don't
  // count.
  const std::size_t before = world_.log.lines().size();
  makePage();
  EXPECT_EQ(world_.log.lines().size(), before + 1);
  EXPECT_EQ(page_->header()->nameLabel()->text(), QString());
  EXPECT_EQ(labels(), (std::vector<QString>{"Version", "Build", "Licenses"}));
  // Licenses remains without a record, but its value is not a LinkButton, so no row offers a link.
  for (QWidget* value : page_->rowValues()) EXPECT_EQ(dynamic_cast<LinkButton*>(value), nullptr);
}

}  // namespace
}  // namespace tessel::views
