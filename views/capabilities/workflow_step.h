#pragma once

#include <QLabel>

#include "views/kit/filled_shape.h"
#include "views/presenters/capability_cards.h"

namespace tessel::views {

struct ViewContext;

// One step of the example workflow: its symbol in the step's colour, the title (caption,
// semibold) and the subtitle (caption, secondary), 6 apart and padded 10, on a rounded
// rectangle of the step's colour at low opacity. It fills the width it is given.
class WorkflowStep : public FilledShape {
 public:
  WorkflowStep(ViewContext& context, const WorkflowStepContent& step, QWidget* parent = nullptr);

  const WorkflowStepContent& step() const { return step_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  WorkflowStepContent step_;
  QLabel* title_;
  QLabel* subtitle_;
};

}  // namespace tessel::views
