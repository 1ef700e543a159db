#pragma once

#include <vector>

#include <QBoxLayout>
#include <QWidget>

#include "views/presenters/arrangement.h"

namespace tessel::views {

class CapabilityCard;

// Capability cards that stand side by side (top-aligned, each exactly the given width, the
// leftover pixels at the trailing edge) or one above the other at the full width, 16 apart
// either way.
class CardRow : public QWidget {
 public:
  explicit CardRow(std::vector<CapabilityCard*> cards, QWidget* parent = nullptr);

  // Arranges the cards; in a row each is `cardWidth` wide.
  void setArrangement(Arrangement arrangement, int cardWidth);
  Arrangement arrangement() const { return arrangement_; }
  const std::vector<CapabilityCard*>& cards() const { return cards_; }

 private:
  std::vector<CapabilityCard*> cards_;
  QBoxLayout* layout_;
  Arrangement arrangement_ = Arrangement::column;
};

}  // namespace tessel::views
