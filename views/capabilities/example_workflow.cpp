/*
 * Builds the workflow steps and the arrows between them once, then places them in one box layout.
 * setArrangement takes them out and adds them again in the new direction, so it can be called for
 * each new width.
 */
#include "views/capabilities/example_workflow.h"

#include <QSizePolicy>

#include "views/capabilities/workflow_step.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/capability_cards.h"

namespace tessel::views {

ExampleWorkflow::ExampleWorkflow(ViewContext& context, QWidget* parent)
    : Card(text(context, kExampleWorkflow), parent) {
  auto* flow = new QWidget;
  flow_ = new QBoxLayout(QBoxLayout::TopToBottom, flow);
  flow_->setContentsMargins(0, 0, 0, 0);
  flow_->setSpacing(8);
  for (const WorkflowStepContent& step : workflowSteps()) {
    // No arrow goes before the first step, so arrows_[i - 1] stands before steps_[i]: four steps
    // have three arrows.
    if (!steps_.empty()) arrows_.push_back(new SymbolView("arrow.down", "secondary"));
    steps_.push_back(new WorkflowStep(context, step));
  }
  addWidget(flow);
  setArrangement(Arrangement::column, "arrow.down");
}

void ExampleWorkflow::setArrangement(Arrangement arrangement, std::string_view arrowSymbol) {
  arrangement_ = arrangement;
  while (flow_->count() > 0) delete flow_->takeAt(0);
  const bool row = arrangement == Arrangement::row;
  flow_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  // In a row the steps share the width evenly, whatever their texts ask for.
  const QSizePolicy::Policy stepWidth = row ? QSizePolicy::Ignored : QSizePolicy::Preferred;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (i > 0) {
      SymbolView* arrow = arrows_[i - 1];
      arrow->setSymbol(arrowSymbol, "secondary");
      flow_->addWidget(arrow, 0, row ? Qt::AlignVCenter : Qt::AlignLeft);
    }
    steps_[i]->setSizePolicy(stepWidth, QSizePolicy::Preferred);
    // With the width hints ignored, the equal stretch of 1 alone divides a row. In a column the
    // empty alignment lets a step fill the width.
    flow_->addWidget(steps_[i], row ? 1 : 0, row ? Qt::AlignVCenter : Qt::Alignment());
  }
}

}  // namespace tessel::views
