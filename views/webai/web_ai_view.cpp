/*
 * Lays out the Web AI page once and afterwards updates only what depends on state. The constructor
 * looks up the texts and builds the widgets; sync derives a presentation from the model and the
 * deployment record and applies it. The header, guidance and button texts are not looked up again,
 * so a later language change does not reach them.
 */
#include "views/webai/web_ai_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/binding_bridge.h"
#include "views/kit/deployment_record.h"
#include "views/kit/labels.h"
#include "views/kit/page_header.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/page_layout.h"
#include "views/presenters/web_ai_presentation.h"

namespace tessel::views {

namespace {

constexpr int kGuidanceSpacing = 8;

}  // namespace

WebAIView::WebAIView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::webAI), parent),
      context_(context),
      record_(readDeploymentRecord(context)) {
  setObjectName("webAIPage");
  addWidget(new PageHeader(text(context, kWebAI), text(context, kWebAISubtitle)));
  content_ = new AssistantConnectionContent(context);
  addWidget(content_);

  guidance_ = new QWidget;
  guidance_->setObjectName("refreshGuidance");
  auto* stack = new QVBoxLayout(guidance_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kGuidanceSpacing);
  stack->addWidget(makeLabel(text(context, kRefreshConnectionGuidance), TextStyle::footnote));
  auto* row = new QHBoxLayout;
  viewSteps_ = new LinkButton(text(context, kViewSteps));
  gotIt_ = new QPushButton(text(context, kGotIt));
  // The click does not hide the guidance itself: it changes the model, and the sync of a following
  // round hides it.
  connect(gotIt_, &QPushButton::clicked, this,
          [&model = context.systemModel] { model.dismissConnectionRefreshGuidance(); });
  row->addWidget(viewSteps_, 0, Qt::AlignVCenter);
  row->addWidget(gotIt_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  stack->addLayout(row);
  addWidget(guidance_);

  // Bound only after the widgets above exist, because sync uses them. The direct call fills the
  // page without waiting for a round.
  context.bridge.bind(this, [this] { sync(); });
  sync();
}

void WebAIView::sync() {
  const WebAIPresentation presentation = webAIPresentation(context_.systemModel, record_);
  content_->sync();
  guidance_->setVisible(presentation.showsRefreshGuidance);
  viewSteps_->openOnClick(context_.platform, presentation.viewStepsLink);
}

}  // namespace tessel::views
