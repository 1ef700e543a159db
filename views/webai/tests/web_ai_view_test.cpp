/*
 * Tests the Web AI page in a ViewWorld: revealing the access key, placing and dismissing the
 * refresh guidance, and opening its link. Typically a test prepares the fake's answers or the
 * credentials, builds the page with show, changes the model or clicks a button, and settles,
 * because the page follows changes on a bridge round. It then reads the widgets, the model and the
 * fake's recorded calls.
 */
#include "views/webai/web_ai_view.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "app/testing/fake_system_dependencies.h"
#include "coding-agents/coding_agent_preferences.h"
#include "update/update_outcome.h"
#include "views/connection/assistant_connection_card.h"
#include "views/overview/overview_view.h"
#include "views/testing/view_world.h"
#include "tessel_build_config.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

// The mask has a fixed length: the tests expect 18 bullets for a key of 32 characters, not one
// bullet per character.
const QString kEighteenBullets(18, QChar(0x2022));
const std::string kKey = "0123456789abcdef0123456789abcdef";

// Follows the pointers unchecked, so the card and its fields must exist; the caller sets a host
// configuration before building the pages.
CredentialValueField& secretField(AssistantConnectionContent& content) {
  return *content.connectionCard()->fields()->secretField();
}

class WebAIViewTest : public ::testing::Test {
 protected:
  // Replaces any earlier page, gives the new one a fixed size and settles, so that layout and
  // visibility are current before a test reads them.
  WebAIView& show() {
    page.emplace(world.context());
    page->resize(900, 720);
    page->show();
    world.settle();
    return *page;
  }

  ViewWorld world;
  // Declared after world so that it is destroyed first: the page keeps a reference to the world's
  // context.
  std::optional<WebAIView> page;
};

TEST_F(WebAIViewTest, RevealOnWebAIShowsTheKeyOnTheOverviewAndASecondPressHidesBoth) {
  world.credentials.setHostConfiguration(
      config::HostConfiguration{"https://relay.tessel.example/mcp", kKey});
  // Both pages are built over one context, so a click on one can show on the other once the world
  // has settled.
  OverviewView overview(world.context());
  overview.resize(900, 720);
  overview.show();
  WebAIView& web = show();
  CredentialValueField& onWeb = secretField(*web.connectionContent());
  CredentialValueField& onOverview = secretField(*overview.connectionContent());
  EXPECT_EQ(onOverview.valueBox()->text(), kEighteenBullets);

  QTest::mouseClick(onWeb.revealButton(), Qt::LeftButton);
  world.settle();
  EXPECT_EQ(onWeb.valueBox()->text(), QString::fromStdString(kKey));
  EXPECT_EQ(onOverview.valueBox()->text(), QString::fromStdString(kKey));
  EXPECT_EQ(onOverview.revealButton()->accessibleName(), "Hide Access Key");

  QTest::mouseClick(onWeb.revealButton(), Qt::LeftButton);
  world.settle();
  EXPECT_EQ(onWeb.valueBox()->text(), kEighteenBullets);
  EXPECT_EQ(onOverview.valueBox()->text(), kEighteenBullets);
}

TEST_F(WebAIViewTest, WithoutTheGuidanceThePageEndsAtTheConnectionContent) {
  WebAIView& web = show();
  ASSERT_FALSE(world.model().showsConnectionRefreshGuidance());
  EXPECT_FALSE(web.guidance()->isVisible());
  // The column's content ends with the connection content and the page padding.
  const int contentBottom = web.connectionContent()->geometry().bottom() + 1;
  // QRect's bottom() is the last row inside, hence the 1 added above. Content at y 100 with height
  // 300 has bottom 399, so contentBottom is 400 and the column must be 424 high. A hidden guidance
  // that still took room, or left its gap behind, would make it taller.
  EXPECT_EQ(web.column()->heightForWidth(web.columnWidget()->width()), contentBottom + 24);
}

// Switches the coding agents off, which asks for the guidance without presenting an update.
base::Task<void> switchCodingAgentsOff(app::TesselSystemViewModel& model) {
  co_await model.setCodingAgentEnabled(false, "codex");
}

TEST_F(WebAIViewTest, GotItAfterACodingAgentChangeHidesTheGuidanceAndSavesNothing) {
  using Preferences = coding_agents::TesselCodingAgentPreferences;
  Preferences codexOnly({}, "/helper", std::nullopt);
  codexOnly.setEnabled(false, "claude");
  // Captured by copy, because the fake belongs to the fixture and outlives this test's locals.
  world.fake.answers.loadCodingAgentPreferences = [codexOnly] { return codexOnly; };
  WebAIView& web = show();
  ASSERT_TRUE(world.run(switchCodingAgentsOff(world.model())));
  world.settle();
  ASSERT_TRUE(world.model().showsConnectionRefreshGuidance());
  ASSERT_FALSE(world.model().presentedUpdateTransactionID());
  EXPECT_TRUE(web.guidance()->isVisible());
  EXPECT_EQ(web.guidance()->y(), web.connectionContent()->geometry().bottom() + 1 + 16);

  QTest::mouseClick(web.gotItButton(), Qt::LeftButton);
  world.settle();
  EXPECT_FALSE(world.model().showsConnectionRefreshGuidance());
  EXPECT_FALSE(web.guidance()->isVisible());
  // No update was presented, so there is no transaction to save and the dismissal changes only the
  // model.
  EXPECT_EQ(world.fake.count("saveDismissedUpdateGuidance"), 0);
}

TEST_F(WebAIViewTest, GotItAfterAPresentedUpdateSavesItsTransaction) {
  const std::string transaction = "0123456789abcdef0123456789abcdef";
  world.fake.answers.loadUpdateOutcome = [transaction] {
    return std::optional(update::TesselUpdateOutcome{
        .transactionID = transaction, .state = update::TesselUpdateOutcome::State::committed});
  };
  std::vector<std::string> saved;
  world.fake.answers.saveDismissedUpdateGuidance = [&saved](std::string id) {
    saved.push_back(id);
  };
  WebAIView& web = show();
  ASSERT_TRUE(world.load());
  world.settle();
  ASSERT_EQ(world.model().presentedUpdateTransactionID(), transaction);
  ASSERT_TRUE(web.guidance()->isVisible());

  QTest::mouseClick(web.gotItButton(), Qt::LeftButton);
  world.settle();
  EXPECT_FALSE(web.guidance()->isVisible());
  EXPECT_EQ(saved, std::vector<std::string>{transaction});
  EXPECT_EQ(world.fake.calls.back(), "saveDismissedUpdateGuidance");
}

TEST_F(WebAIViewTest, ViewStepsOpensTheDocsPageWithoutLanguageOrSection) {
  WebAIView& web = show();
  EXPECT_EQ(web.viewStepsLink()->url(), TESSEL_TEST_SERVER_ORIGIN "/docs.html");
  // The model does not ask for the guidance here, so it is shown by hand to make the link
  // clickable. Settling before the click could run a sync, which would hide it again.
  web.guidance()->show();
  QTest::mouseClick(web.viewStepsLink(), Qt::LeftButton);
  EXPECT_EQ(world.platform.openedURLs,
            std::vector<std::string>{TESSEL_TEST_SERVER_ORIGIN "/docs.html"});
}

TEST_F(WebAIViewTest, TheGuidanceStandsBelowEitherCard) {
  world.fake.answers.loadUpdateOutcome = [] {
    return std::optional(update::TesselUpdateOutcome{
        .transactionID = "0123456789abcdef0123456789abcdef",
        .state = update::TesselUpdateOutcome::State::committed});
  };
  WebAIView& web = show();
  ASSERT_TRUE(world.load());
  for (bool configured : {false, true}) {
    world.credentials.setHostConfiguration(
        configured ? std::optional(config::HostConfiguration{"https://r.example/mcp", kKey})
                   : std::nullopt);
    // The card changes in the page's sync, so the bridge's round must run before the card and the
    // positions are read.
    world.settle();
    EXPECT_EQ(web.connectionContent()->shownCard(),
              configured ? ConnectionCard::connection : ConnectionCard::unavailable);
    EXPECT_TRUE(web.guidance()->isVisible());
    EXPECT_EQ(web.guidance()->y(), web.connectionContent()->geometry().bottom() + 1 + 16);
  }
}

}  // namespace
}  // namespace tessel::views
