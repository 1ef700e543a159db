#pragma once

#include "views/kit/page_scaffold.h"

namespace tessel::views {

struct ViewContext;
class PermissionsCard;

// The Permissions page: its header and the permissions card, which follows the model itself.
class PermissionsView : public PageScaffold {
 public:
  explicit PermissionsView(ViewContext& context, QWidget* parent = nullptr);

  PermissionsCard* card() const { return card_; }

 private:
  PermissionsCard* card_;
};

}  // namespace tessel::views
