/*
 * Assembles the page from top to bottom and routes two kinds of change into it. A resize reaches
 * the strip as a content width, while a bridge round runs sync(), which derives the strip afresh
 * from the credentials and the system model before syncing the connection content.
 */
#include "views/overview/overview_view.h"

#include "views/kit/binding_bridge.h"
#include "views/kit/page_header.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/permissions/permissions_card.h"
#include "views/presenters/content_width.h"
#include "views/presenters/overview_status_strip.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {

OverviewView::OverviewView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::overview), parent), context_(context) {
  setObjectName("overviewPage");
  addWidget(new PageHeader(text(context, kOverview), text(context, kOverviewSubtitle)));
  strip_ = new OverviewStatusStripView(context);
  addWidget(strip_);
  content_ = new AssistantConnectionContent(context);
  addWidget(content_);

  // The permissions card, sharing its stored flags with the Permissions page's.
  addWidget(new PermissionsCard(context));

  onResize([this](int measuredWidth) { strip_->setContentWidth(contentWidth(measuredWidth)); });
  // Bind only once strip_ and content_ are set, because sync() dereferences both without a check.
  context.bridge.bind(this, [this] { sync(); });
  sync();
}

void OverviewView::sync() {
  strip_->apply(overviewStatusStrip(context_.credentials, context_.systemModel));
  content_->sync();
}

}  // namespace tessel::views
