/*
 * Builds the page once from the card contents and afterwards only rearranges it. The scaffold
 * reports each measured width to arrange, which turns it into a content width, asks
 * capabilityPageLayout for directions and card widths, and hands these to the two rows. sync takes
 * the same path with the width the scaffold holds at that moment.
 */
#include "views/capabilities/office_and_data_view.h"

#include <QVBoxLayout>

#include "app/model/tessel_section.h"
#include "views/capabilities/capability_card.h"
#include "views/capabilities/capability_footer.h"
#include "views/capabilities/card_row.h"
#include "views/kit/labels.h"
#include "views/kit/page_header.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/messages.h"
#include "views/presenters/capability_cards.h"
#include "views/presenters/capability_layout.h"
#include "views/presenters/content_width.h"
#include "views/presenters/page_layout.h"
#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {
namespace {

constexpr app::TesselSection kSection = app::TesselSection::office;

// The cards are made without a parent; the layout of the CardRow that receives them gives them
// one.
std::vector<CapabilityCard*> makeCards(ViewContext& context,
                                       std::span<const CapabilityCardContent> contents) {
  std::vector<CapabilityCard*> cards;
  for (const CapabilityCardContent& content : contents) {
    cards.push_back(new CapabilityCard(context, content));
  }
  return cards;
}

}  // namespace

OfficeAndDataView::OfficeAndDataView(ViewContext& context, QWidget* parent) : QWidget(parent) {
  setWindowTitle(text(context, sidebarRow(kSection).title));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scaffold_ = new PageScaffold(pageLayout(kSection));
  layout->addWidget(scaffold_);

  const std::span<const CapabilityCardContent> contents = officeAndDataCards();
  // The contents must hold at least two cards, as first(2) is undefined on a shorter span. Five
  // cards split into two here and three in the document row.
  firstRow_ = new CardRow(makeCards(context, contents.first(2)));
  documentRow_ = new CardRow(makeCards(context, contents.subspan(2)));
  QLabel* heading = makeLabel(text(context, kDocumentCreationAndEditing), TextStyle::headline);
  heading->setProperty("accessibilityHeading", true);

  scaffold_->addWidget(
      new PageHeader(text(context, kOfficeHeaderTitle), text(context, kOfficeHeaderSubtitle)));
  scaffold_->addWidget(firstRow_);
  scaffold_->addWidget(heading);
  scaffold_->addWidget(documentRow_);
  scaffold_->addWidget(makeCapabilityFooter(context));
  // Registered once both rows exist, because arrange uses them.
  scaffold_->onResize([this](int measuredWidth) { arrange(measuredWidth); });
}

void OfficeAndDataView::sync() { arrange(scaffold_->measuredWidth()); }

std::vector<CapabilityCard*> OfficeAndDataView::cards() const {
  std::vector<CapabilityCard*> all = firstRow_->cards();
  all.insert(all.end(), documentRow_->cards().begin(), documentRow_->cards().end());
  return all;
}

// Both rows get their layout from the same width. The tests expect a content width of 572 to give
// pair cards of (572 - 16) / 2 = 278 and document cards of (572 - 32) / 3 = 180.
void OfficeAndDataView::arrange(int measuredWidth) {
  const CapabilityPageLayout layout = capabilityPageLayout(contentWidth(measuredWidth));
  firstRow_->setArrangement(layout.pairs, layout.pairCardWidth);
  documentRow_->setArrangement(layout.documents, layout.documentCardWidth);
}

}  // namespace tessel::views
