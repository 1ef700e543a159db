#pragma once

#include <QAbstractButton>

namespace tessel::views {

// A checkable on/off switch (a track with a sliding knob, accent when on). Its accessibleName is
// left to the page; checked state is the value.
class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessel::views
