#include "views/kit/page_scaffold.h"

#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QLabel>
#include <QScrollBar>

#include "views/kit/card.h"
#include "views/kit/page_header.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {
namespace {

using app::TesselSection;

// A page of the given layout with a header and two cards whose content is one short label.
struct Page {
  explicit Page(PageLayout layout, QSize window) : scaffold(layout) {
    header = new PageHeader("Title", "Subtitle");
    first = new Card("First");
    firstContent = new QLabel("narrow");
    first->addWidget(firstContent);
    second = new Card("Second");
    scaffold.addWidget(header);
    scaffold.addWidget(first);
    scaffold.addWidget(second);
    scaffold.resize(window);
    scaffold.show();
    QApplication::processEvents();
  }

  // `widget`'s rectangle in the scroll area's widget.
  QRect inPage(QWidget* widget) const {
    return QRect(widget->mapTo(scaffold.widget(), QPoint(0, 0)), widget->size());
  }

  PageScaffold scaffold;
  PageHeader* header;
  Card* first;
  QLabel* firstContent;
  Card* second;
};

TEST(PageScaffold, EveryPagesLayoutHoldsOnGeometryInAWideWindow) {
  for (TesselSection section : app::allTesselSections) {
    SCOPED_TRACE(app::rawValue(section));
    const PageLayout layout = pageLayout(section);
    Page page(layout, QSize(1600, 900));

    // Padding on the top and leading edges; the column is left-aligned, not centred.
    EXPECT_EQ(page.inPage(page.header).topLeft(), QPoint(layout.padding, layout.padding));
    // Cards stretch to the column's width, which stops at the maximum width.
    EXPECT_EQ(page.inPage(page.first).left(), layout.padding);
    EXPECT_EQ(page.first->width(), layout.maximumWidth);
    EXPECT_EQ(page.second->width(), layout.maximumWidth);
    EXPECT_LT(page.firstContent->sizeHint().width(), layout.maximumWidth / 4);
    // The page's spacing between neighbours.
    EXPECT_EQ(page.inPage(page.first).top() - page.inPage(page.header).bottom() - 1,
              layout.spacing);
    EXPECT_EQ(page.inPage(page.second).top() - page.inPage(page.first).bottom() - 1,
              layout.spacing);
    // Texts selectable exactly where the table says, a label added later included.
    auto* late = new QLabel("later");
    page.second->addWidget(late);
    QApplication::processEvents();
    for (QLabel* label : {page.header->titleLabel(), page.firstContent, late}) {
      EXPECT_EQ(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse),
                layout.selectable);
    }
  }
}

TEST(PageScaffold, ANarrowWindowGivesTheColumnItsWidthLessThePadding) {
  const PageLayout layout = pageLayout(TesselSection::overview);
  Page page(layout, QSize(500, 900));
  const int measured = page.scaffold.measuredWidth();
  EXPECT_EQ(measured, page.scaffold.viewport()->width());
  EXPECT_EQ(page.first->width(), measured - 2 * layout.padding);
  // The padding holds on the trailing edge too.
  EXPECT_EQ(page.inPage(page.first).right(), measured - layout.padding - 1);
}

TEST(PageScaffold, TheResizeCallbackHearsTheViewportWidth) {
  Page page(pageLayout(TesselSection::webAI), QSize(700, 600));
  std::vector<int> widths;
  page.scaffold.onResize([&widths](int width) { widths.push_back(width); });
  ASSERT_EQ(widths, std::vector<int>{page.scaffold.viewport()->width()});

  page.scaffold.resize(900, 600);
  QApplication::processEvents();
  page.scaffold.resize(900, 300);
  QApplication::processEvents();
  const int scrollBar = page.scaffold.verticalScrollBar()->isVisible()
                            ? page.scaffold.verticalScrollBar()->width()
                            : 0;
  ASSERT_FALSE(widths.empty());
  EXPECT_EQ(widths.back(), page.scaffold.viewport()->width());
  EXPECT_EQ(widths.back(), 900 - scrollBar);
  EXPECT_EQ(widths[1], 900);
}

}  // namespace
}  // namespace tessel::views
