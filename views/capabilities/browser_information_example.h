#pragma once

#include <vector>

#include <QLabel>
#include <QWidget>

namespace tessel::views {

struct ViewContext;

// A sample of what the browser card's request gives: a panel titled "Product list" with a
// header row ("Product name", "Price"), a divider and three sample rows ("Item A" to "Item C",
// each priced with an em dash, shown as they are), above the caption "Information organization
// example", centred.
class BrowserInformationExample : public QWidget {
 public:
  explicit BrowserInformationExample(ViewContext& context, QWidget* parent = nullptr);

  // The panel's labels, top to bottom and leading to trailing in each row.
  const std::vector<QLabel*>& panelLabels() const { return panelLabels_; }
  QLabel* captionLabel() const { return caption_; }

 private:
  QWidget* makePanel(ViewContext& context);

  std::vector<QLabel*> panelLabels_;
  QLabel* caption_;
};

}  // namespace tessel::views
