#pragma once

#include <string_view>

#include <QColor>

class QWidget;

namespace tessel::views {

// The window's named colours: "primary", "secondary", "tertiary", "quaternary", "accent",
// "green", "orange", "red", "yellow", "blue", "indigo", "purple", "gray", "separator",
// "windowBackground" and "cardBackground". An unknown name gives the primary colour.
QColor namedColour(std::string_view name, double opacity = 1.0);

// Whether `name` is one of the named colours.
bool isNamedColour(std::string_view name);

// Paints `widget`'s text (and a button's text) in the named colour, and records the name as its
// property "colour" and the opacity as its property "colourOpacity".
void applyColour(QWidget* widget, std::string_view name, double opacity = 1.0);

}  // namespace tessel::views
