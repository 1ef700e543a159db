/*
 * Builds one link button per entry of assistantConnectionGuides() and stacks them without outer
 * margins, so the surrounding card sets the distance to its edges. Addresses are worked out here
 * once, from the deployment record and the language of that moment; a later language change needs
 * a new widget.
 */
#include "views/connection/assistant_connection_guides.h"

#include <QVBoxLayout>

#include "views/kit/deployment_record.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/presenters/connection_presentation.h"

namespace tessel::views {

namespace {

constexpr int kLinkSpacing = 10;

}  // namespace

AssistantConnectionGuides::AssistantConnectionGuides(ViewContext& context, QWidget* parent)
    : QWidget(parent) {
  // Read once before the loop, so all links share one result and a failed read is not repeated for
  // each link.
  const auto record = readDeploymentRecord(context);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kLinkSpacing);
  for (const ConnectionGuide& guide : assistantConnectionGuides()) {
    auto* link = new LinkButton(text(context, guide.text), /*showsArrow=*/true, this);
    link->setObjectName(QString::fromUtf8(guide.accessibilityIdentifier));
    applyTextStyle(link, TextStyle::subheadline, QFont::DemiBold);
    link->openOnClick(context.platform,
                      connectionGuideLink(record, guide.section, context.localization.language));
    // Absolute: the link lays its arrow out right to left, which must not mirror its place.
    layout->addWidget(link, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    links_.emplace_back(link);
  }
}

}  // namespace tessel::views
