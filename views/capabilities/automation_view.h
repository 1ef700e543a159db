#pragma once

#include <vector>

#include <QWidget>

namespace tessel::views {

struct ViewContext;
class CapabilityCard;
class CardRow;
class ExampleWorkflow;
class PageScaffold;

// The "Automation" page: its header, the Browser Actions card at full width (with the
// product-list sample), a row of File Handling and Local Tasks, the example workflow card and
// the footer. Rows, workflow and sample follow the content width. Static: it reads no model.
// Its window title is the section's title.
class AutomationView : public QWidget {
 public:
  explicit AutomationView(ViewContext& context, QWidget* parent = nullptr);

  // Arranges the page for the width it measures now.
  void sync();

  PageScaffold* scaffold() const { return scaffold_; }
  CapabilityCard* browserCard() const { return browserCard_; }
  CardRow* secondRow() const { return secondRow_; }
  ExampleWorkflow* workflow() const { return workflow_; }
  // The three cards, in page order.
  std::vector<CapabilityCard*> cards() const;

 private:
  void arrange(int measuredWidth);

  PageScaffold* scaffold_;
  CapabilityCard* browserCard_;
  CardRow* secondRow_;
  ExampleWorkflow* workflow_;
};

}  // namespace tessel::views
