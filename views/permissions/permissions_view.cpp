/*
 * Puts the page header above the permissions card in a scaffold laid out for the permissions
 * section. The texts are translated once, at construction, and the card updates itself.
 */
#include "views/permissions/permissions_view.h"

#include "views/kit/page_header.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/permissions/permissions_card.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {

PermissionsView::PermissionsView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::permissions), parent) {
  addWidget(new PageHeader(text(context, kPermissions), text(context, kPermissionsSubtitle)));
  card_ = new PermissionsCard(context);
  addWidget(card_);
}

}  // namespace tessel::views
