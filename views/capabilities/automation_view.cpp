/*
 * Builds a static page of capability cards and refits it to the available width. The constructor
 * creates the widgets and adds them to the scaffold in page order. Both a scaffold resize and
 * sync() end in arrange(), which derives all arrangements from one measured width.
 */
#include "views/capabilities/automation_view.h"

#include <QVBoxLayout>

#include "app/model/tessel_section.h"
#include "views/capabilities/capability_card.h"
#include "views/capabilities/capability_footer.h"
#include "views/capabilities/card_row.h"
#include "views/capabilities/example_workflow.h"
#include "views/kit/page_header.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/capability_cards.h"
#include "views/presenters/capability_layout.h"
#include "views/presenters/content_width.h"
#include "views/presenters/page_layout.h"
#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {
namespace {

constexpr app::TesselSection kSection = app::TesselSection::automation;

}  // namespace

AutomationView::AutomationView(ViewContext& context, QWidget* parent) : QWidget(parent) {
  const QString title = text(context, sidebarRow(kSection).title);
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scaffold_ = new PageScaffold(pageLayout(kSection));
  layout->addWidget(scaffold_);

  // The cards are taken by position, so automationCards() must hold at least three entries in this
  // order; indexing a span does not check the range.
  const std::span<const CapabilityCardContent> contents = automationCards();
  browserCard_ = new CapabilityCard(context, contents[0]);
  secondRow_ = new CardRow({new CapabilityCard(context, contents[1]),
                            new CapabilityCard(context, contents[2])});
  workflow_ = new ExampleWorkflow(context);

  scaffold_->addWidget(new PageHeader(title, text(context, kAutomationSubtitle)));
  scaffold_->addWidget(browserCard_);
  scaffold_->addWidget(secondRow_);
  scaffold_->addWidget(workflow_);
  scaffold_->addWidget(makeCapabilityFooter(context));
  // Registered last because arrange() uses the card, row and workflow pointers, which have no
  // value until they are set above.
  scaffold_->onResize([this](int measuredWidth) { arrange(measuredWidth); });
}

void AutomationView::sync() { arrange(scaffold_->measuredWidth()); }

// Built anew on each call, with the full-width card ahead of the row's two.
std::vector<CapabilityCard*> AutomationView::cards() const {
  std::vector<CapabilityCard*> all = {browserCard_};
  all.insert(all.end(), secondRow_->cards().begin(), secondRow_->cards().end());
  return all;
}

// Breakpoints apply to the content width, not to the measured width, so the conversion comes
// first.
void AutomationView::arrange(int measuredWidth) {
  const int width = contentWidth(measuredWidth);
  const CapabilityPageLayout layout = capabilityPageLayout(width);
  browserCard_->fitToWidth(width);
  secondRow_->setArrangement(layout.pairs, layout.pairCardWidth);
  workflow_->setArrangement(layout.workflow, layout.workflowArrow);
}

}  // namespace tessel::views
