/*
 * Checks that the chooser puts its children in a row when the available width holds their size
 * hints plus the spacing, and in a column otherwise.
 */
#include "views/kit/layout_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace tessel::views {
namespace {

// A child with a fixed preferred width.
QWidget* block(int width) {
  auto* widget = new QWidget;
  widget->setFixedHeight(20);
  widget->setMinimumWidth(width);
  widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return widget;
}

TEST(LayoutChooser, ARowWhileTheSizeHintsAndSpacingFitElseAColumn) {
  LayoutChooser chooser(12);
  QWidget* a = block(100);
  QWidget* b = block(150);
  chooser.addWidget(a);
  chooser.addWidget(b);
  const int needed = a->sizeHint().width() + 12 + b->sizeHint().width();
  chooser.resize(600, 200);
  chooser.show();

  // The limit is inclusive: exactly `needed` gives a row, one pixel less a column. This width is
  // set separately from the widget's own 600 pixels.
  chooser.setAvailableWidth(needed);
  QApplication::processEvents();
  EXPECT_EQ(chooser.arrangement(), Arrangement::row);
  EXPECT_EQ(a->y(), b->y());
  EXPECT_EQ(b->x() - a->geometry().right() - 1, 12);

  chooser.setAvailableWidth(needed - 1);
  QApplication::processEvents();
  EXPECT_EQ(chooser.arrangement(), Arrangement::column);
  EXPECT_EQ(a->x(), 0);
  EXPECT_EQ(b->x(), 0);
  EXPECT_EQ(b->y() - a->geometry().bottom() - 1, 12);

  // Going back to the first width shows that the column is not kept and the children's order
  // survives both switches.
  chooser.setAvailableWidth(needed);
  QApplication::processEvents();
  EXPECT_EQ(chooser.arrangement(), Arrangement::row);
  EXPECT_EQ(chooser.elements(), (std::vector<QWidget*>{a, b}));
}

}  // namespace
}  // namespace tessel::views
