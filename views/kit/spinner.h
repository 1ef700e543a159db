#pragma once

#include <string>
#include <string_view>

#include <QTimer>
#include <QWidget>

namespace tessel::views {

// A small spinning progress indicator in a named colour (its property "colour"), turning while
// visible. Hidden from accessibility tools.
class Spinner : public QWidget {
 public:
  explicit Spinner(std::string_view colour = "secondary", int size = 16,
                   QWidget* parent = nullptr);

  void setColour(std::string_view colour);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::string colour_;
  int size_;
  int angle_ = 0;
  QTimer timer_;
};

}  // namespace tessel::views
