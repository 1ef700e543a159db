#pragma once

#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

#include "views/kit/card.h"
#include "views/presenters/arrangement.h"
#include "views/presenters/capability_cards.h"

namespace tessel::views {

struct ViewContext;
class BrowserInformationExample;

// One capability: a card whose label row holds the capability's symbol and, at the trailing
// edge, its status badge (a checkmark and the status text in green on a green capsule), above
// the card content: title, description, format, a divider, "Try asking" with the example
// request, and the prerequisite when there is one. A card that shows the browser example puts
// the product-list sample beside its content when both fit, else below it.
class CapabilityCard : public Card {
 public:
  CapabilityCard(ViewContext& context, const CapabilityCardContent& content,
                 QWidget* parent = nullptr);

  // Fits the body to the card's width: the browser sample beside or below the content.
  void fitToWidth(int cardWidth);

  const CapabilityCardContent& content() const { return content_; }
  // The status badge, and its text.
  QWidget* badge() const { return badge_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* titleTextLabel() const { return title_; }
  // None when the card has no prerequisite.
  QLabel* prerequisiteLabel() const { return prerequisite_; }
  // The card content (title to prerequisite) and the sample; none without the browser example.
  QWidget* contentColumn() const { return contentColumn_; }
  BrowserInformationExample* browserExample() const { return browserExample_; }
  // How the sample stands to the content.
  Arrangement bodyArrangement() const { return bodyArrangement_; }

 private:
  QWidget* makeLabelRow(ViewContext& context);
  QWidget* makeContentColumn(ViewContext& context);
  void arrangeBody(Arrangement arrangement);

  CapabilityCardContent content_;
  QWidget* badge_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* prerequisite_ = nullptr;
  QWidget* contentColumn_ = nullptr;
  BrowserInformationExample* browserExample_ = nullptr;
  QBoxLayout* body_ = nullptr;
  Arrangement bodyArrangement_ = Arrangement::column;
};

}  // namespace tessel::views
