#pragma once

#include <QLabel>

namespace tessel::views {

// A one-line label that keeps its whole text (for accessibility and tests) but draws it cut in
// the middle ("/home/…/Documents") when it does not fit; it asks for no width of its own.
class MiddleElidedLabel : public QLabel {
 public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessel::views
