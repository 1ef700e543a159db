#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "views/presenters/permissions_presentation.h"

namespace tessel::views {

struct ViewContext;

// One permission of the automation details: the kind's title over its detail, the status word
// in its colour and a small button; a press calls back with the row's button.
class CompactPermissionRowView : public QWidget {
 public:
  CompactPermissionRowView(const ViewContext& context,
                           std::function<void(const PermissionButton&)> onPress,
                           QWidget* parent = nullptr);

  void show(const CompactPermissionRow& row);

  QLabel* titleLabel() const { return title_; }
  QLabel* statusLabel() const { return status_; }
  QPushButton* button() const { return button_; }

 private:
  const ViewContext& context_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* status_;
  QPushButton* button_;
  PermissionButton shownButton_;
};

}  // namespace tessel::views
