#pragma once

#include <string>
#include <string_view>

#include <QWidget>

namespace tessel::views {

// A widget painted on a rounded rectangle (or a capsule) filled with a named colour at an
// opacity, both kept as its properties "colour" and "colourOpacity". Its maker lays out what it
// holds.
class FilledShape : public QWidget {
 public:
  // A capsule rounds its ends fully.
  static constexpr int kCapsule = -1;

  FilledShape(std::string_view colour, double opacity, int cornerRadius,
              QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string colour_;
  double opacity_;
  int cornerRadius_;
};

}  // namespace tessel::views
