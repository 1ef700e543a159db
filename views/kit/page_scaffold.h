#pragma once

#include <functional>

#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "views/presenters/page_layout.h"

namespace tessel::views {

// The frame of every page: a vertical scroll area over the window background whose widget holds
// one column at the top leading corner: at most layout.maximumWidth wide, padded by
// layout.padding on all edges, its elements layout.spacing apart, leading-aligned, with a
// trailing stretch below them. When layout.selectable, the texts of every label added (at once
// and whenever a label joins later) can be selected with the mouse.
//
// The page's measured width is the viewport's width; the resize callback runs with it whenever
// the viewport's width changes (and once when the callback is set), so a page can re-arrange.
class PageScaffold : public QScrollArea {
 public:
  explicit PageScaffold(PageLayout layout, QWidget* parent = nullptr);

  const PageLayout& layout() const { return layout_; }
  // The column's layout; the trailing stretch stays last.
  QVBoxLayout* column() const { return column_; }
  // The widget that holds the column's layout.
  QWidget* columnWidget() const { return columnWidget_; }
  // Adds `widget` at the end of the column (above the stretch), stretched to its width.
  void addWidget(QWidget* widget);
  // Inserts `widget` at `index` among the column's elements.
  void insertWidget(int index, QWidget* widget);

  // The viewport's width: what the page measures.
  int measuredWidth() const;
  // Called with the measured width when it changes; called once at once.
  void onResize(std::function<void(int measuredWidth)> callback);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeSelectable(QWidget* root);

  PageLayout layout_;
  QWidget* columnWidget_;
  QVBoxLayout* column_;
  std::function<void(int)> onResize_;
  int lastWidth_ = -1;
};

}  // namespace tessel::views
