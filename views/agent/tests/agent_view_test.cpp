/*
 * Drives the AI Agent page through real widgets and a fake world, and checks what it shows, copies
 * and how it lays itself out. Most of the flow is the same: set the credentials or the fake's
 * answers, build the page with showPage(), act on it, then call settle() before reading widgets.
 * The page and any second view share the world's context, which is how a change made in one
 * becomes visible in the other. Widths are given as the viewport's, not the window's, because the
 * layout rules depend on the former.
 */
#include "views/agent/agent_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QClipboard>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "config/testing/localization_fixtures.h"
#include "views/kit/page_header.h"
#include "views/messages.h"
#include "views/overview/overview_view.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using config::TesselLanguage;
using testing::ViewWorld;

// The mask has a fixed length: 18 bullets stand for the 15 characters of kKey, so the shown text
// does not give away the key's length.
const QString kEighteenBullets(18, QChar(0x2022));
const std::string kEndpoint = "https://relay.tessel.example/mcp";
const std::string kKey = "tk_4f1c9e0b7a2d";

// The instruction of `language`'s table with the two values put in by hand.
QString expectedInstruction(TesselLanguage language, const std::string& endpoint,
                            const std::string& key) {
  // A missing placeholder makes find return npos and replace throw std::out_of_range, so a broken
  // table entry fails the test. Each placeholder is 4 characters long, hence the 4.
  std::string entry = config::testing::readSourceTable(language).at(std::string(kAgentInstruction));
  entry.replace(entry.find("%1$@"), 4, endpoint);
  entry.replace(entry.find("%2$@"), 4, key);
  return QString::fromStdString(entry);
}

// The clipboard belongs to the whole application and keeps its text between tests, so a test that
// expects no change first writes a known value.
QString clipboard() { return QGuiApplication::clipboard()->text(); }

using Preferences = coding_agents::TesselCodingAgentPreferences;

// Both built-in agents on, "codex" the default.
Preferences bothOn() { return Preferences({}, "/helper", std::nullopt); }

// The co_return is never reached, but it makes the function a coroutine. Without it the exception
// would leave the call itself instead of passing through the task.
base::Task<void> failing() {
  throw std::runtime_error("the Core is busy");
  co_return;
}

class AgentViewTest : public ::testing::Test {
 protected:
  // A page whose viewport is `measuredWidth` wide.
  AgentView& showPage(int measuredWidth = 852) {
    // The page must be shown and settled before its viewport has a width to measure; only then can
    // setMeasuredWidth correct the first, approximate size.
    page = std::make_unique<AgentView>(world.context());
    page->resize(measuredWidth, 720);
    page->show();
    world.settle();
    setMeasuredWidth(measuredWidth);
    return *page;
  }

  void setMeasuredWidth(int measuredWidth) {
    // Adds the difference between page and viewport to the wanted width. If a page of 852 measured
    // 840, asking for 852 would resize it to 864. The assertion below confirms that the difference
    // stayed the same; when it fails it leaves only this helper, and the test goes on.
    page->resize(measuredWidth + page->width() - page->measuredWidth(), 720);
    world.settle();
    ASSERT_EQ(page->measuredWidth(), measuredWidth);
  }

  // Called before showPage() the page starts with its connection card; called later, the card
  // appears at the next settle().
  void configure(const std::string& key = kKey) {
    world.credentials.setHostConfiguration(config::HostConfiguration{kEndpoint, key});
  }

  // The widgets of the page's column, in order, skipping hidden ones.
  std::vector<QWidget*> shownColumn() const {
    std::vector<QWidget*> widgets;
    for (int i = 0; i < page->column()->count(); ++i) {
      QWidget* widget = page->column()->itemAt(i)->widget();
      // Spacers and nested layouts have no widget, so they are passed over. isHidden() looks at
      // the widget's own state, not at whether its ancestors are on screen.
      if (widget != nullptr && !widget->isHidden()) widgets.push_back(widget);
    }
    return widgets;
  }

  // Members are destroyed in reverse order, so the page goes before the world whose context it was
  // given.
  ViewWorld world;
  std::unique_ptr<AgentView> page;
};

TEST_F(AgentViewTest, TheShownInstructionHidesTheKeyWhileCopyGivesTheRealOne) {
  configure();
  AgentView& view = showPage();
  AgentConnectionCard* card = view.connectionCard();
  ASSERT_NE(card, nullptr);

  const QString shown = card->instruction()->text();
  EXPECT_EQ(shown, expectedInstruction(TesselLanguage::english, kEndpoint,
                                       kEighteenBullets.toStdString()));
  // The instruction keeps exactly one pair of backticks after both values are filled in.
  EXPECT_EQ(shown.count('`'), 2);
  EXPECT_FALSE(shown.contains(QString::fromStdString(kKey)));
  EXPECT_TRUE(card->instruction()->property("privacySensitive").toBool());
  EXPECT_TRUE(card->instruction()->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(QFontInfo(card->instruction()->font()).fixedPitch());

  QGuiApplication::clipboard()->setText("before");
  QTest::mouseClick(card->copyButton(), Qt::LeftButton);
  EXPECT_EQ(clipboard(), expectedInstruction(TesselLanguage::english, kEndpoint, kKey));
  // Copying hands out the real key without switching the shared visibility on.
  EXPECT_FALSE(world.credentials.isAccessKeyVisible());
}

TEST_F(AgentViewTest, TheCopiedInstructionIsInTheAppLanguage) {
  world.setLanguage(TesselLanguage::japanese);
  configure();
  AgentView& view = showPage();
  QTest::mouseClick(view.connectionCard()->copyButton(), Qt::LeftButton);
  EXPECT_EQ(clipboard(), expectedInstruction(TesselLanguage::japanese, kEndpoint, kKey));
  EXPECT_EQ(clipboard().count('`'), 2);
}

TEST_F(AgentViewTest, ACopyAfterTheConfigurationWentLeavesTheClipboardAlone) {
  configure();
  AgentView& view = showPage();
  // A QPointer turns null when the card is deleted, so the test can tell deletion from a card that
  // is merely no longer returned.
  QPointer<AgentConnectionCard> card = view.connectionCard();
  QGuiApplication::clipboard()->setText("before");

  // Gone before the page's next sync: the card is still there when pressed.
  world.credentials.setHostConfiguration(std::nullopt);
  ASSERT_TRUE(card);
  QTest::mouseClick(card->copyButton(), Qt::LeftButton);
  EXPECT_EQ(clipboard(), "before");

  world.settle();
  EXPECT_FALSE(card);
  EXPECT_EQ(view.connectionCard(), nullptr);
}

TEST_F(AgentViewTest, TheVisibilityButtonActsOnTheOverviewToo) {
  configure();
  AgentView& view = showPage();
  // A second view over the same context, so both read one visibility state.
  OverviewView overview(world.context());
  overview.resize(900, 720);
  overview.show();
  world.settle();
  QLineEdit* overviewKey =
      overview.connectionContent()->connectionCard()->fields()->secretField()->valueBox();
  // The same button pointer is used up to the end, so the test also relies on the card being
  // updated in place rather than rebuilt when visibility changes.
  QPushButton* visibility = view.connectionCard()->visibilityButton();
  EXPECT_EQ(visibility->text(), "Show");
  EXPECT_EQ(visibility->accessibleName(), "Show Bearer Token");
  EXPECT_EQ(visibility->property("symbol").toString(), "eye");

  QTest::mouseClick(visibility, Qt::LeftButton);
  world.settle();
  EXPECT_EQ(overviewKey->text(), QString::fromStdString(kKey));
  EXPECT_EQ(view.connectionCard()->instruction()->text(),
            expectedInstruction(TesselLanguage::english, kEndpoint, kKey));
  EXPECT_EQ(visibility->text(), "Hide");
  EXPECT_EQ(visibility->accessibleName(), "Hide Bearer Token");
  EXPECT_EQ(visibility->property("symbol").toString(), "eye.slash");

  // Now the other way round: hiding from the Overview must mask the key on the agent page.
  QTest::mouseClick(
      overview.connectionContent()->connectionCard()->fields()->secretField()->revealButton(),
      Qt::LeftButton);
  world.settle();
  EXPECT_EQ(overviewKey->text(), kEighteenBullets);
  EXPECT_TRUE(view.connectionCard()->instruction()->text().contains(kEighteenBullets));
  EXPECT_EQ(visibility->text(), "Show");
}

TEST_F(AgentViewTest, WithoutAConfigurationThePageHoldsHeaderShowcaseCardAndError) {
  world.fake.answers.loadCodingAgentPreferences = [] { return std::optional(bothOn()); };
  world.fake.answers.setCodingAgentPreferences = [](Preferences) { return failing(); };
  AgentView& view = showPage();
  // The failing save gives the page an error to show. shownColumn() skips hidden widgets, so the
  // error message is among the four only when it is displayed.
  ASSERT_TRUE(world.run(world.model().setCodingAgentEnabled(false, "codex")));
  world.settle();

  const std::vector<QWidget*> shown = shownColumn();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_NE(dynamic_cast<PageHeader*>(shown[0]), nullptr);
  EXPECT_EQ(shown[1]->objectName(), "codingCapabilityShowcase");
  EXPECT_EQ(shown[2], view.codingAgentCard());
  EXPECT_EQ(shown[3], view.errorMessage());
  EXPECT_EQ(view.connectionCard(), nullptr);

  // A configuration that arrives puts the card right below the header.
  configure();
  world.settle();
  ASSERT_NE(view.connectionCard(), nullptr);
  EXPECT_EQ(shownColumn()[1], view.connectionCard());
  EXPECT_EQ(shownColumn().size(), 5u);
}

// An empty labelWidth means that the label stands above its field instead of in a column beside
// it.
struct WidthCase {
  int measuredWidth;
  int contentWidth;
  std::optional<int> labelWidth;
};

TEST_F(AgentViewTest, TheCredentialLabelsGetTheirColumnFromAPageOf680) {
  configure();
  AgentView& view = showPage();
  // The content is 48 narrower than the viewport until the cap: 680 gives 632, while 1400 would
  // give 1352 and is held at 820. 679 and 680 lie on either side of the switch, and 600 after 1400
  // checks that the same page returns to stacked labels.
  for (const WidthCase& c : {WidthCase{679, 631, std::nullopt}, WidthCase{680, 632, 116},
                             WidthCase{1400, 820, 116}, WidthCase{600, 552, std::nullopt}}) {
    SCOPED_TRACE(c.measuredWidth);
    setMeasuredWidth(c.measuredWidth);
    // The card spans the content width, capped at 820 in a very wide window.
    EXPECT_EQ(view.cardLayout().contentWidth, c.contentWidth);
    EXPECT_EQ(view.connectionCard()->width(), c.contentWidth);
    CredentialValueField* secret = view.connectionCard()->fields()->secretField();
    QLabel* label = secret->label();
    if (c.labelWidth) {
      EXPECT_EQ(label->width(), *c.labelWidth);
      // The box may be nested deeper in the field, so its position is mapped into the field's
      // coordinates before it is compared with the label's.
      EXPECT_GE(secret->valueBox()->mapTo(secret, QPoint()).x(), *c.labelWidth);
    } else {
      EXPECT_LT(label->y() + label->height(), secret->valueBox()->mapTo(secret, QPoint()).y());
    }
  }
}

TEST_F(AgentViewTest, ANarrowCardStacksTheInstructionHeaderAndTheSteps) {
  configure();
  AgentView& view = showPage(900);
  EXPECT_EQ(view.connectionCard()->instructionHeaderArrangement(), Arrangement::row);
  EXPECT_EQ(view.connectionCard()->nextStepsArrangement(), Arrangement::row);
  QPushButton* copy = view.connectionCard()->copyButton();
  // Taken before the resize, since the same button is then measured again in its stacked place.
  const int rowY = copy->mapTo(&view, QPoint()).y();

  setMeasuredWidth(420);
  EXPECT_EQ(view.connectionCard()->instructionHeaderArrangement(), Arrangement::column);
  EXPECT_EQ(view.connectionCard()->nextStepsArrangement(), Arrangement::column);
  EXPECT_GT(copy->mapTo(&view, QPoint()).y(), rowY);
}

}  // namespace
}  // namespace tessel::views
