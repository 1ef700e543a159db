#pragma once

#include <QPointer>
#include <QWidget>

#include "views/kit/layout_chooser.h"
#include "views/kit/status_item.h"
#include "views/kit/view_context.h"
#include "views/presenters/overview_status_strip.h"

namespace tessel::views {

// The Overview's strip: the Runtime and Connection status items with a divider between them, in
// a row when they fit the width the page gives, else stacked; padded 14 on a rounded outlined
// background.
class OverviewStatusStripView : public QWidget {
 public:
  explicit OverviewStatusStripView(const ViewContext& context, QWidget* parent = nullptr);

  // Shows the two presentations of `strip`.
  void apply(const OverviewStatusStrip& strip);
  // Re-arranges for a content column `contentWidth` wide.
  void setContentWidth(int contentWidth);

  StatusItem* runtimeItem() const { return runtime_; }
  StatusItem* connectionItem() const { return connection_; }
  LayoutChooser* items() const { return items_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const ViewContext& context_;
  QPointer<LayoutChooser> items_;
  QPointer<StatusItem> runtime_;
  QPointer<StatusItem> connection_;
};

}  // namespace tessel::views
