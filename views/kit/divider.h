#pragma once

#include <QFrame>

namespace tessel::views {

// A 1-pixel line in the separator colour: a horizontal one across the width it is given, or a
// vertical one `length` pixels high.
class Divider : public QFrame {
 public:
  explicit Divider(QWidget* parent = nullptr);
  Divider(Qt::Orientation orientation, int length, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessel::views
