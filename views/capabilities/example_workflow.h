#pragma once

#include <vector>

#include <QBoxLayout>

#include "views/kit/card.h"
#include "views/presenters/arrangement.h"

namespace tessel::views {

struct ViewContext;
class SymbolView;
class WorkflowStep;

// The Automation page's "Example workflow" card: the four steps with an arrow between
// neighbours, in a row (right arrows, the steps sharing the width, centred vertically) or in a
// column (down arrows, leading-aligned), 8 apart. The arrows are secondary and hidden from
// accessibility tools.
class ExampleWorkflow : public Card {
 public:
  explicit ExampleWorkflow(ViewContext& context, QWidget* parent = nullptr);

  // Lays the steps out as `arrangement`, with `arrowSymbol` between neighbours.
  void setArrangement(Arrangement arrangement, std::string_view arrowSymbol);
  Arrangement arrangement() const { return arrangement_; }

  const std::vector<WorkflowStep*>& steps() const { return steps_; }
  const std::vector<SymbolView*>& arrows() const { return arrows_; }

 private:
  std::vector<WorkflowStep*> steps_;
  std::vector<SymbolView*> arrows_;
  QBoxLayout* flow_;
  Arrangement arrangement_ = Arrangement::column;
};

}  // namespace tessel::views
