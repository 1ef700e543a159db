#pragma once

#include <string>
#include <string_view>

#include <QIcon>
#include <QLabel>
#include <QPixmap>

class QAbstractButton;

namespace tessel::views {

// The symbols the pages name by their system symbol names ("checkmark.circle.fill",
// "chevron.down", ...), drawn by us with QPainter paths. An unknown name draws a plain circle.
bool isKnownSymbol(std::string_view name);

// The symbol `name` in `colour`, `size` pixels square (device-pixel-ratio aware).
QPixmap symbolPixmap(std::string_view name, const QColor& colour, int size = 16);
// The same, in a named colour (see colours.h).
QIcon symbolIcon(std::string_view name, std::string_view colour, int size = 16);

// Gives `button` the symbol as its icon and records the names as its properties "symbol" and
// "colour".
void applySymbol(QAbstractButton* button, std::string_view name, std::string_view colour,
                 int size = 16);

// A label that shows one symbol in a named colour, `size` pixels square; hidden from
// accessibility tools unless given a name. Its properties "symbol" and "colour" hold the names.
class SymbolView : public QLabel {
 public:
  SymbolView(std::string_view name, std::string_view colour, int size = 16,
             QWidget* parent = nullptr);

  // Shows another symbol or colour (redraws only when one changed).
  void setSymbol(std::string_view name, std::string_view colour);
  std::string symbol() const { return name_; }
  std::string colour() const { return colour_; }

 private:
  std::string name_;
  std::string colour_;
  int size_;
};

}  // namespace tessel::views
