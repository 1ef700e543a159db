/*
 * Builds one step of the workflow as a tinted shape with its symbol, title and subtitle stacked
 * inside. The symbol shares the step's colour.
 */
#include "views/capabilities/workflow_step.h"

#include <QFontMetrics>
#include <QVBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"

namespace tessel::views {

WorkflowStep::WorkflowStep(ViewContext& context, const WorkflowStepContent& step, QWidget* parent)
    : FilledShape(step.color, kWorkflowStepFillOpacity, 8, parent), step_(step) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(6);
  // The symbol's size comes from the body font, though both texts use the caption style.
  const int symbolSize = QFontMetrics(textFont(TextStyle::body)).height();
  layout->addWidget(new SymbolView(step_.systemImage, step_.color, symbolSize));
  title_ = makeLabel(text(context, step_.title), TextStyle::caption, "primary", QFont::DemiBold);
  subtitle_ = makeLabel(text(context, step_.subtitle), TextStyle::caption, "secondary");
  layout->addWidget(title_);
  layout->addWidget(subtitle_);
  // Taken from the label, so accessibility tools get the same translated title that is shown.
  setAccessibleName(title_->text());
}

}  // namespace tessel::views
