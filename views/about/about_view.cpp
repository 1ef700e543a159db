/*
 * Builds the About page from top to bottom and keeps its update card current. The deployment
 * record is read once in the constructor and feeds both the header and the card of rows, so these
 * stay fixed while the page lives. Later changes travel one way: the bridge calls sync, which
 * passes the call on to the update card.
 */
#include "views/about/about_view.h"

#include <QGridLayout>

#include "views/about/app_update_card.h"
#include "views/about/product_header.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/card.h"
#include "views/kit/deployment_record.h"
#include "views/kit/labels.h"
#include "views/kit/link_button.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/about_presentation.h"
#include "views/presenters/page_layout.h"

namespace tessel::views {

AboutView::AboutView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::about), parent), context_(context) {
  const std::optional<config::TesselDeploymentMetadata> record = readDeploymentRecord(context_);
  header_ = new ProductHeader(context_, record);
  addWidget(header_);
  addWidget(makeAboutCard(record));
  updateCard_ = new AppUpdateCard(context_);
  addWidget(updateCard_);
  // Bound last because sync uses updateCard_ without a null test, so the card must exist before a
  // call can arrive.
  context_.bridge.bind(this, [this] { sync(); });
}

QWidget* AboutView::makeAboutCard(const std::optional<config::TesselDeploymentMetadata>& record) {
  auto* card = new Card(text(context_, kAbout));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(24);
  grid->setVerticalSpacing(12);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  int line = 0;
  for (const AboutRow& row : aboutRows(record)) {
    QLabel* label = makeLabel(text(context_, row.label), TextStyle::body, "secondary");
    QWidget* value = nullptr;
    switch (row.kind) {
      case AboutRow::Value::data:
        // Data from the build is shown as it stands; the other two kinds hold message keys and go
        // through text for the page's context.
        value = makeLabel(verbatim(row.value), TextStyle::body);
        break;
      case AboutRow::Value::text:
        value = makeLabel(text(context_, row.value), TextStyle::body);
        break;
      case AboutRow::Value::link: {
        auto* link = new LinkButton(text(context_, row.value));
        link->openOnClick(context_.platform, row.url);
        value = link;
        break;
      }
    }
    grid->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // A text fills its cell, so a long one wraps within it; a link keeps its own width.
    if (row.kind == AboutRow::Value::link) {
      grid->addWidget(value, line, 1, Qt::AlignLeft | Qt::AlignVCenter);
    } else {
      grid->addWidget(value, line, 1);
    }
    // Both lists grow together, so the same index in each gives the label and value of one grid
    // row.
    rowLabels_.push_back(label);
    rowValues_.push_back(value);
    ++line;
  }
  // The value column takes the spare width, which leaves the labels at their natural size.
  grid->setColumnStretch(1, 1);
  card->addLayout(grid);
  return card;
}

void AboutView::sync() { updateCard_->sync(); }

}  // namespace tessel::views
