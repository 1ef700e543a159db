/*
 * Tests the two capability pages as real widgets: their texts, translation and text selection, and
 * their geometry at chosen widths. The geometry tests show a page, resize it until its scaffold
 * measures the wanted width, and compare rectangles mapped into the page column. One table of
 * widths drives both pages, and each of these tests keeps a single page through all its cases, so
 * a width left over from an earlier arrangement would show up as a failure.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>

#include "views/capabilities/automation_view.h"
#include "views/capabilities/browser_information_example.h"
#include "views/capabilities/capability_card.h"
#include "views/capabilities/card_row.h"
#include "views/capabilities/example_workflow.h"
#include "views/capabilities/office_and_data_view.h"
#include "views/capabilities/workflow_step.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using config::TesselLanguage;
using testing::ViewWorld;
using testing::ViewWorldOptions;

// Searches the whole widget tree, so texts inside cards count too. Labels without text give empty
// strings.
std::vector<std::string> labelTexts(const QWidget* page) {
  std::vector<std::string> texts;
  for (const QLabel* label : page->findChildren<QLabel*>()) texts.push_back(utf8(label->text()));
  return texts;
}

// Matches a label's whole text, so a missing dot or a different apostrophe fails.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Runs the posted events, layout requests included, until the geometry has settled.
void settle() {
  // Handling one event can post another, as when a resize asks for a new layout, so one pass may
  // not be enough. The fixed count keeps the loop from running on.
  for (int round = 0; round < 5; ++round) {
    QApplication::sendPostedEvents();
    QApplication::processEvents();
  }
}

// Shows `page` and resizes it until its scaffold measures content width `width` (the viewport
// is the page less its frame and whatever scroll bar shows).
void showAtContentWidth(QWidget* page, PageScaffold* scaffold, int width, int height = 720) {
  // The scaffold's measured width includes a margin of 24 on each side of the content, hence 48: a
  // content width of 572 needs a measured width of 620.
  const int measured = width + 48;
  page->resize(measured, height);
  page->show();
  for (int round = 0; round < 4 && scaffold->measuredWidth() != measured; ++round) {
    settle();
    // Corrects the page by the amount the scaffold is off. If 620 is wanted and 605 measured, the
    // page grows by 15. The loop stops after four tries, as a scroll bar that comes or goes can
    // change the difference again.
    page->resize(page->width() + measured - scaffold->measuredWidth(), height);
  }
  settle();
  // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
  ASSERT_EQ(scaffold->measuredWidth(), measured);
}

// `widget`'s rectangle in the page column's coordinates.
QRect inColumn(const QWidget* widget, const PageScaffold* scaffold) {
  // Widgets with different parents can be compared only in shared coordinates. mapTo needs the
  // column widget to be an ancestor of `widget`.
  return QRect(widget->mapTo(scaffold->columnWidget(), QPoint(0, 0)), widget->size());
}

// Cards side by side: each `width` wide (within a pixel), tops aligned, 16 apart.
void expectSideBySide(const std::vector<CapabilityCard*>& cards, const PageScaffold* scaffold,
                      int width) {
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const QRect card = inColumn(cards[i], scaffold);
    EXPECT_NEAR(card.width(), width, 1) << i;
    if (i == 0) continue;
    const QRect before = inColumn(cards[i - 1], scaffold);
    EXPECT_EQ(card.top(), before.top()) << i;
    // QRect::right() is the last pixel inside the rectangle, so + 1 gives the first one past it. A
    // card at 0 that is 402 wide has right() 401, and the next card starts at 418.
    EXPECT_NEAR(card.left(), before.right() + 1 + 16, 1) << i;
  }
}

// Cards one above the other, each the full content width.
void expectStacked(const std::vector<CapabilityCard*>& cards, const PageScaffold* scaffold,
                   int width) {
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const QRect card = inColumn(cards[i], scaffold);
    EXPECT_NEAR(card.width(), width, 1) << i;
    EXPECT_EQ(card.left(), inColumn(cards[0], scaffold).left()) << i;
    if (i > 0) {
      // bottom() is the last pixel inside too, so a gap of 16 puts the next card at bottom() + 17.
      // The check is a lower bound with one pixel to spare.
      EXPECT_GE(card.top(), inColumn(cards[i - 1], scaffold).bottom() + 16) << i;
    }
  }
}

// `width` is the width of one card in either arrangement; for stacked cards that is the full
// content width.
void expectArranged(const std::vector<CapabilityCard*>& cards, const PageScaffold* scaffold,
                    Arrangement arrangement, int width) {
  if (arrangement == Arrangement::row) {
    expectSideBySide(cards, scaffold, width);
  } else {
    expectStacked(cards, scaffold, width);
  }
}

TEST(CapabilityPagesTest, BadgesAreFixedAndOnlyAutomationCardsHavePrerequisites) {
  ViewWorld world;
  OfficeAndDataView office(world.context());
  AutomationView automation(world.context());

  ASSERT_EQ(office.cards().size(), 5u);
  for (CapabilityCard* card : office.cards()) {
    EXPECT_EQ(utf8(card->statusLabel()->text()), "Built-in") << card->content().title;
    EXPECT_EQ(card->prerequisiteLabel(), nullptr) << card->content().title;
    EXPECT_EQ(card->browserExample(), nullptr) << card->content().title;
  }
  const std::vector<std::string> prerequisites = {
      "Requires a supported browser. You sign in to websites yourself.",
      "File access permission may be needed for your task.",
      "Required tools and permissions depend on the task."};
  // Has to be an ASSERT, because the loop below indexes the cards and the prerequisites by the
  // same number.
  ASSERT_EQ(automation.cards().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    CapabilityCard* card = automation.cards()[i];
    EXPECT_EQ(utf8(card->statusLabel()->text()), "Supported") << i;
    ASSERT_NE(card->prerequisiteLabel(), nullptr) << i;
    EXPECT_EQ(utf8(card->prerequisiteLabel()->text()), prerequisites[i]);
    // Only the first card, the browser card, carries the sample.
    EXPECT_EQ(card->browserExample() != nullptr, i == 0) << i;
  }
  EXPECT_EQ(utf8(office.windowTitle()), "Office & Data");
  EXPECT_EQ(utf8(automation.windowTitle()), "Automation");
}

// The escapes stand for middle dots, curly apostrophes and em dashes, which plain ASCII
// look-alikes would not match.
TEST(CapabilityPagesTest, ShowsTheExactTextsWithTheirPunctuation) {
  ViewWorld world;
  OfficeAndDataView office(world.context());
  AutomationView automation(world.context());

  const std::vector<std::string> officeTexts = labelTexts(&office);
  for (const char* text : {"From data insights to professional results",
                           "Document Creation & Editing",
                           ".csv \u00b7 .json \u00b7 .parquet \u00b7 .xlsx", "Export .pdf",
                           "Describe your task in a connected AI assistant to use these "
                           "capabilities."}) {
    EXPECT_TRUE(contains(officeTexts, text)) << text;
  }
  const std::vector<std::string> automationTexts = labelTexts(&automation);
  for (const char* text :
       {"Page reading \u00b7 Form filling \u00b7 Information extraction",
        "Read this website\u2019s product list and organize it into a table.",
        "Run this project\u2019s checks and summarize the failures.", "Example workflow",
        "Analyze Data", "Prepare a readable document", "Information organization example"}) {
    EXPECT_TRUE(contains(automationTexts, text)) << text;
  }
  std::vector<std::string> sample;
  for (QLabel* label : automation.browserCard()->browserExample()->panelLabels()) {
    sample.push_back(utf8(label->text()));
  }
  // The order is that of panelLabels(): the title, the two column heads, then a name and a price
  // for each of three items, 3 + 3 * 2 = 9 labels.
  const std::vector<std::string> expected = {
      "Product list", "Product name", "Price",  "Item A", "\u2014",
      "Item B",       "\u2014",       "Item C", "\u2014"};
  EXPECT_EQ(sample, expected);
}

TEST(CapabilityPagesTest, TranslatesTheTextsButNotTheSampleData) {
  ViewWorld world(ViewWorldOptions{.language = TesselLanguage::japanese});
  OfficeAndDataView office(world.context());
  AutomationView automation(world.context());

  EXPECT_EQ(utf8(office.windowTitle()), utf8(text(world.context(), "Office & Data")));
  // Without this check the one above would also pass if the lookup merely returned the English
  // text.
  EXPECT_NE(utf8(office.windowTitle()), "Office & Data");
  EXPECT_EQ(utf8(office.cards()[0]->statusLabel()->text()), "内蔵");
  EXPECT_TRUE(contains(labelTexts(&office), ".csv \u00b7 .json \u00b7 .parquet \u00b7 .xlsx"));

  const std::vector<QLabel*>& panel = automation.browserCard()->browserExample()->panelLabels();
  // In the panel's order, 1 is the first column head, 3 the first item's name and 8 the last
  // item's price. The head is translated and the sample data is not.
  EXPECT_EQ(utf8(panel[1]->text()), "商品名");
  EXPECT_EQ(utf8(panel[3]->text()), "Item A");
  EXPECT_EQ(utf8(panel[8]->text()), "\u2014");
}

TEST(CapabilityPagesTest, TextsCanBeSelected) {
  ViewWorld world;
  AutomationView automation(world.context());
  for (QLabel* label : automation.findChildren<QLabel*>()) {
    if (label->text().isEmpty()) continue;  // a symbol
    EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse)
        << utf8(label->text());
  }
}

// Expected layout at one content width: `pairs` for rows of two cards, `documents` for the row of
// three and also for the workflow. With gaps of 16, 572 gives (572 - 16) / 2 = 278 and (572 - 32)
// / 3 = 180. At 571 three cards would get less than 180 each, so they stack; at 535 two would get
// less than 260, so they stack as well. The last case returns to 572 to show that stacked cards go
// back into rows.
struct WidthCase {
  int contentWidth;
  Arrangement pairs;
  int pairWidth;
  Arrangement documents;
  int documentWidth;
};

// One page, resized from wide to narrow and back, re-arranges at each width.
const WidthCase kWidthCases[] = {
    {820, Arrangement::row, 402, Arrangement::row, 262},
    {572, Arrangement::row, 278, Arrangement::row, 180},
    {571, Arrangement::row, 277, Arrangement::column, 571},
    {536, Arrangement::row, 260, Arrangement::column, 536},
    {535, Arrangement::column, 535, Arrangement::column, 535},
    {572, Arrangement::row, 278, Arrangement::row, 180},
};

TEST(CapabilityPagesTest, OfficeRowsFollowTheContentWidth) {
  ViewWorld world;
  OfficeAndDataView office(world.context());
  for (const WidthCase& c : kWidthCases) {
    SCOPED_TRACE(c.contentWidth);
    showAtContentWidth(&office, office.scaffold(), c.contentWidth, 2400);
    EXPECT_EQ(office.firstRow()->arrangement(), c.pairs);
    EXPECT_EQ(office.documentRow()->arrangement(), c.documents);
    expectArranged(office.firstRow()->cards(), office.scaffold(), c.pairs, c.pairWidth);
    expectArranged(office.documentRow()->cards(), office.scaffold(), c.documents,
                   c.documentWidth);
    // Checks the column itself, so that the card widths above are measured against the right
    // content width.
    EXPECT_EQ(office.scaffold()->column()->contentsRect().width(), c.contentWidth);
  }
}

TEST(CapabilityPagesTest, AWideWindowKeepsTheColumnAt820LeftAligned) {
  ViewWorld world;
  OfficeAndDataView office(world.context());
  office.resize(1400, 900);
  office.show();
  settle();
  // The width limit is tested only if the scaffold has more room than the limit and its margins
  // need, here 868.
  ASSERT_GT(office.scaffold()->measuredWidth(), 820 + 48);
  const QRect column = office.scaffold()->column()->contentsRect();
  EXPECT_EQ(column.width(), 820);
  const QWidget* columnWidget = office.scaffold()->columnWidget();
  // The column starts at the margin of 24. Centred in a window of 1400 it would start near 290.
  EXPECT_EQ(columnWidget->mapTo(office.scaffold()->viewport(), column.topLeft()).x(), 24);
  expectSideBySide(office.firstRow()->cards(), office.scaffold(), 402);
  expectSideBySide(office.documentRow()->cards(), office.scaffold(), 262);
}

TEST(CapabilityPagesTest, AutomationRowAndWorkflowFollowTheContentWidth) {
  ViewWorld world;
  AutomationView automation(world.context());
  for (const WidthCase& c : kWidthCases) {
    SCOPED_TRACE(c.contentWidth);
    showAtContentWidth(&automation, automation.scaffold(), c.contentWidth, 2400);
    // The browser card stands alone, so it takes the full content width in each case.
    EXPECT_NEAR(automation.browserCard()->width(), c.contentWidth, 1);
    expectArranged(automation.secondRow()->cards(), automation.scaffold(), c.pairs,
                   c.pairWidth);

    const ExampleWorkflow* workflow = automation.workflow();
    // The workflow changes direction at the same width as the three document cards, so it is
    // checked against `documents` and not `pairs`.
    const bool horizontal = c.documents == Arrangement::row;
    EXPECT_EQ(workflow->arrangement(), c.documents);
    for (const SymbolView* arrow : workflow->arrows()) {
      EXPECT_EQ(arrow->symbol(), horizontal ? "arrow.right" : "arrow.down");
    }
    const std::vector<WorkflowStep*>& steps = workflow->steps();
    for (std::size_t i = 1; i < steps.size(); ++i) {
      const QRect step = inColumn(steps[i], automation.scaffold());
      const QRect before = inColumn(steps[i - 1], automation.scaffold());
      // Arrow i - 1 has to lie between step i - 1 and step i without touching either.
      const QRect arrow = inColumn(workflow->arrows()[i - 1], automation.scaffold());
      if (horizontal) {
        EXPECT_GT(arrow.left(), before.right()) << i;
        EXPECT_GT(step.left(), arrow.right()) << i;
        // Centres are compared because an arrow and a step differ in height; a pixel is allowed
        // for rounding.
        EXPECT_NEAR(step.center().y(), arrow.center().y(), 1) << i;
      } else {
        EXPECT_GT(arrow.top(), before.bottom()) << i;
        EXPECT_GT(step.top(), arrow.bottom()) << i;
        EXPECT_EQ(step.left(), before.left()) << i;
        EXPECT_EQ(arrow.left(), before.left()) << i;
      }
    }
  }
}

struct SampleCase {
  int contentWidth;
  Arrangement expected;
};

TEST(CapabilityPagesTest, BrowserSampleStandsBesideOnlyWhenItFitsInsideTheCard) {
  ViewWorld world;
  AutomationView automation(world.context());
  CapabilityCard* card = automation.browserCard();
  const QMargins padding = card->layout()->contentsMargins();
  // The narrowest card that holds both parts side by side: 280 + 24 + 260 = 564 plus the card's
  // own padding. The padding is read from the card, so the limit follows it. The browser card is
  // as wide as the page content, so this also serves as a content width.
  const int besideFrom = 280 + 24 + 260 + padding.left() + padding.right();
  // The two middle cases lie one pixel apart, on either side of the limit.
  for (const SampleCase& c : {SampleCase{820, Arrangement::row},
                              SampleCase{besideFrom, Arrangement::row},
                              SampleCase{besideFrom - 1, Arrangement::column},
                              SampleCase{535, Arrangement::column}}) {
    SCOPED_TRACE(c.contentWidth);
    showAtContentWidth(&automation, automation.scaffold(), c.contentWidth, 2400);
    EXPECT_EQ(card->bodyArrangement(), c.expected);
    const QRect content = inColumn(card->contentColumn(), automation.scaffold());
    const QRect sample = inColumn(card->browserExample(), automation.scaffold());
    if (c.expected == Arrangement::row) {
      EXPECT_EQ(content.width(), 280);
      EXPECT_EQ(sample.width(), 260);
      // Both parts have fixed widths in a row, so the gap of 24 is checked exactly, with no pixel
      // allowed for rounding.
      EXPECT_EQ(sample.left(), content.right() + 1 + 24);
      EXPECT_EQ(sample.top(), content.top());
    } else {
      EXPECT_GE(sample.top(), content.bottom() + 16);
      EXPECT_EQ(sample.left(), content.left());
    }
  }
}

}  // namespace
}  // namespace tessel::views
