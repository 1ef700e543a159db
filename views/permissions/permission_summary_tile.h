#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>

#include "views/kit/filled_shape.h"
#include "views/presenters/permissions_presentation.h"

namespace tessel::views {

struct ViewContext;

// One tile of the permissions grid: the title and, across from it, the status word in its
// colour; the detail (at most two lines); a small button. Padded 11, at least 104 high, on a
// rounded fill. Shows what the presenter gives it; a press calls back with the tile's button.
class PermissionSummaryTile : public FilledShape {
 public:
  PermissionSummaryTile(const ViewContext& context,
                        std::function<void(const PermissionButton&)> onPress,
                        QWidget* parent = nullptr);

  // Shows `tile` (texts translated), enabled as it says.
  void show(const PermissionTile& tile);

  QLabel* titleLabel() const { return title_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* detailLabel() const { return detail_; }
  QPushButton* button() const { return button_; }

 private:
  const ViewContext& context_;
  QLabel* title_;
  QLabel* status_;
  QLabel* detail_;
  QPushButton* button_;
  PermissionButton shownButton_;
};

}  // namespace tessel::views
