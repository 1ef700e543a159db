#pragma once

#include <string>
#include <string_view>

#include <QWidget>

namespace tessel::views {

// A filled circle in a named colour (its property "colour"); it has no accessible name, so
// accessibility tools pass over it.
class StatusDot : public QWidget {
 public:
  explicit StatusDot(int diameter, QWidget* parent = nullptr);

  // Repaints in `colour` when it changed.
  void setColour(std::string_view colour);
  const std::string& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string colour_;
};

}  // namespace tessel::views
