#pragma once

#include <vector>

#include <QLabel>
#include <QWidget>

namespace tessel::views {

struct ViewContext;
class CapabilityCard;
class CardRow;
class PageScaffold;

// The "Office & Data" page: its header, a row of two cards (Data Analysis, Professional
// Typesetting), the heading "Document Creation & Editing", a row of three document cards, and
// the footer. The rows stand side by side or stack by the content width. Static: it reads no
// model. Its window title is the section's title.
class OfficeAndDataView : public QWidget {
 public:
  explicit OfficeAndDataView(ViewContext& context, QWidget* parent = nullptr);

  // Arranges the rows for the width the page measures now.
  void sync();

  PageScaffold* scaffold() const { return scaffold_; }
  CardRow* firstRow() const { return firstRow_; }
  CardRow* documentRow() const { return documentRow_; }
  // The five cards, in page order.
  std::vector<CapabilityCard*> cards() const;

 private:
  void arrange(int measuredWidth);

  PageScaffold* scaffold_;
  CardRow* firstRow_;
  CardRow* documentRow_;
};

}  // namespace tessel::views
