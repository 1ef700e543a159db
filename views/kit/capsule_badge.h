#pragma once

#include <string>
#include <string_view>

#include <QLabel>

namespace tessel::views {

// A short text (caption, semibold) in a named colour on a capsule of the same colour at low
// opacity. Its property "colour" holds the name.
class CapsuleBadge : public QLabel {
 public:
  CapsuleBadge(const QString& text, std::string_view colour, QWidget* parent = nullptr);

  void setColour(std::string_view colour);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string colour_;
};

}  // namespace tessel::views
