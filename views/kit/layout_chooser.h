#pragma once

#include <vector>

#include <QBoxLayout>
#include <QWidget>

#include "views/presenters/arrangement.h"

namespace tessel::views {

// A group of widgets laid out side by side when they fit, else one above the other: a row when
// the children's size-hint widths plus the spacing between them fit in the width it is given,
// else a column. Children keep their order; in a column each is stretched to the width and
// leading-aligned.
class LayoutChooser : public QWidget {
 public:
  explicit LayoutChooser(int spacing, QWidget* parent = nullptr);

  void addWidget(QWidget* widget);
  const std::vector<QWidget*>& elements() const { return children_; }

  // Chooses by the children's size hints for `availableWidth` (the page calls this from its
  // resize callback, with the width the group may take).
  void setAvailableWidth(int availableWidth);
  // Forces an arrangement a presenter chose.
  void setArrangement(Arrangement arrangement);
  Arrangement arrangement() const { return arrangement_; }

 private:
  void rebuild();

  int spacing_;
  Arrangement arrangement_ = Arrangement::row;
  std::vector<QWidget*> children_;
  QBoxLayout* layout_;
};

}  // namespace tessel::views
