/*
 * Checks a status item that shows either a spinner or a symbol in one fixed slot, followed by a
 * label and a value. Switching between the two must not move the text or change the preferred
 * width, and the item as a whole carries the accessible texts.
 */
#include "views/kit/status_item.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "views/kit/spinner.h"
#include "views/kit/symbols.h"

namespace tessel::views {
namespace {

TEST(StatusItem, SpinnerOrSymbolInTheSameSixteenPixelSlot) {
  StatusItem item;
  item.setLabel("Service");
  item.setValue(QString::fromUtf8("Checking\u2026"));
  item.setSymbol("checkmark.circle.fill", "green");
  item.show();

  item.setShowsProgress(true);
  QApplication::processEvents();
  EXPECT_TRUE(item.spinner()->isVisible());
  EXPECT_FALSE(item.symbolView()->isVisible());
  EXPECT_EQ(item.spinner()->geometry(), QRect(0, 0, 16, 16));
  // The spinner takes the colour given to setSymbol(), though the symbol itself is hidden.
  EXPECT_EQ(item.spinner()->property("colour").toString(), "green");
  // Kept for comparison after the switch to the symbol, where both must be unchanged.
  const int progressWidth = item.sizeHint().width();
  const QRect progressLabel = item.labelLabel()->geometry();

  item.setShowsProgress(false);
  QApplication::processEvents();
  EXPECT_FALSE(item.spinner()->isVisible());
  EXPECT_TRUE(item.symbolView()->isVisible());
  EXPECT_EQ(item.symbolView()->geometry(), QRect(0, 0, 16, 16));
  EXPECT_EQ(item.symbolView()->symbol(), "checkmark.circle.fill");
  EXPECT_EQ(item.symbolView()->colour(), "green");
  EXPECT_EQ(item.sizeHint().width(), progressWidth);
  EXPECT_EQ(item.labelLabel()->geometry(), progressLabel);
  EXPECT_EQ(item.slot()->size(), QSize(16, 16));
}

TEST(StatusItem, LabelAndValueAreOneAccessibleElementSixApart) {
  StatusItem item;
  item.setLabel("Connection");
  item.setValue("Connected");
  item.show();
  QApplication::processEvents();
  EXPECT_EQ(item.accessibleName(), "Connection");
  EXPECT_EQ(item.accessibleDescription(), "Connected");
  // A 16 pixel slot at x = 0 has right() 15, so a label at x = 22 gives 22 - 15 - 1 = 6.
  EXPECT_EQ(item.labelLabel()->x() - item.slot()->geometry().right() - 1, 6);
  EXPECT_EQ(item.valueLabel()->x() - item.labelLabel()->geometry().right() - 1, 6);
  EXPECT_EQ(item.labelLabel()->property("colour").toString(), "secondary");
  EXPECT_EQ(item.valueLabel()->font().weight(), QFont::Medium);
}

}  // namespace
}  // namespace tessel::views
