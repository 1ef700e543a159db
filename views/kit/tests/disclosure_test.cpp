/*
 * Checks a collapsible section whose expanded flag belongs to its owner. A press on the header
 * changes the content's visibility, the chevron and the accessible description, then reports the
 * new state through the callback, where the owner stores it. A change made by the owner updates
 * the display in the same way but makes no callback. The remaining test fixes the header's pixel
 * geometry.
 */
#include "views/kit/disclosure.h"

#include <gtest/gtest.h>

#include <vector>

#include <QLabel>
#include <QTest>

#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

// A disclosure as a page makes one: the owner keeps the flag and hears of each press.
struct Owner {
  // `flag` must stay declared before `disclosure`, because members are initialised in declaration
  // order and the disclosure's constructor reads the flag.
  explicit Owner(ViewWorld& world, bool expanded)
      : flag(expanded),
        disclosure("Details", flag, text(world.context(), kExpanded),
                   text(world.context(), kCollapsed)) {
    content = new QLabel("Inside");
    disclosure.setContent(content);
    // The callback receives the state after the press, so the owner stores it as it is instead of
    // flipping its own flag.
    disclosure.onToggle([this](bool expanded) {
      flag = expanded;
      presses.push_back(expanded);
    });
    disclosure.resize(400, 120);
    disclosure.show();
  }

  bool flag;
  Disclosure disclosure;
  QLabel* content;
  std::vector<bool> presses;
};

std::string chevron(const Disclosure& disclosure) {
  return disclosure.header()->chevron()->symbol();
}

TEST(Disclosure, StartsAsTheOwnersFlagSays) {
  ViewWorld world;
  for (bool expanded : {false, true}) {
    SCOPED_TRACE(expanded);
    Owner owner(world, expanded);
    EXPECT_EQ(owner.disclosure.isExpanded(), expanded);
    EXPECT_EQ(owner.content->isVisible(), expanded);
    EXPECT_EQ(chevron(owner.disclosure), expanded ? "chevron.down" : "chevron.right");
    EXPECT_EQ(owner.disclosure.header()->accessibleDescription(),
              expanded ? "Expanded" : "Collapsed");
  }
}

TEST(Disclosure, APressAnywhereOnTheRowFlipsTheFlagChevronAndTranslatedValue) {
  ViewWorld world({.language = config::TesselLanguage::japanese});
  Owner owner(world, false);
  // With a header 400 pixels wide this is x = 398.
  DisclosureHeader* header = owner.disclosure.header();
  // The far trailing end of the row, well past the label's text, is part of the hit area.
  const QPoint trailing(header->width() - 2, header->height() / 2);
  ASSERT_GT(trailing.x(), header->label()->x() + header->fontMetrics().horizontalAdvance("Details"));

  QTest::mouseClick(header, Qt::LeftButton, {}, trailing);
  EXPECT_EQ(owner.presses, std::vector<bool>{true});
  EXPECT_TRUE(owner.flag);
  EXPECT_TRUE(owner.content->isVisible());
  EXPECT_EQ(chevron(owner.disclosure), "chevron.down");
  EXPECT_EQ(header->accessibleDescription(), QString::fromUtf8("展開済み"));

  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, header->height() / 2));
  // The list holds new states in order: the first press opened the row (true), the second closed
  // it (false).
  EXPECT_EQ(owner.presses, (std::vector<bool>{true, false}));
  EXPECT_FALSE(owner.flag);
  EXPECT_FALSE(owner.content->isVisible());
  EXPECT_EQ(chevron(owner.disclosure), "chevron.right");
  EXPECT_EQ(header->accessibleDescription(), QString::fromUtf8("折りたたみ済み"));
}

TEST(Disclosure, TheChevronSitsInATwelvePixelFrameAndTheHeaderPadsFourAboveAndBelow) {
  ViewWorld world;
  Owner owner(world, true);
  DisclosureHeader* header = owner.disclosure.header();
  EXPECT_EQ(header->chevron()->size(), QSize(12, 12));
  // QRect::right() is x + width - 1, hence the extra 1. A 12 pixel chevron at x = 0 has right()
  // 11, so a label at x = 20 gives 20 - 11 - 1 = 8.
  EXPECT_EQ(header->label()->x() - header->chevron()->geometry().right() - 1, 8);
  EXPECT_EQ(header->label()->y(), 4);
  EXPECT_EQ(header->height() - header->label()->geometry().bottom() - 1, 4);
  // The content follows the header 4 below.
  EXPECT_EQ(owner.content->y() - header->geometry().bottom() - 1, 4);
}

TEST(Disclosure, SettingTheFlagFromTheOwnerCallsNoCallback) {
  ViewWorld world;
  Owner owner(world, false);
  owner.disclosure.setExpanded(true);
  EXPECT_TRUE(owner.content->isVisible());
  EXPECT_EQ(chevron(owner.disclosure), "chevron.down");
  // `owner.flag` is still false here, since only the callback writes it.
  EXPECT_TRUE(owner.presses.empty());
}

}  // namespace
}  // namespace tessel::views
