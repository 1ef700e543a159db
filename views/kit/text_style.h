#pragma once

#include <optional>
#include <string_view>

#include <QFont>

class QWidget;

namespace tessel::views {

// The named text styles of the window, each one entry of a single font table.
enum class TextStyle {
  largeTitle,
  title,
  title2,
  title3,
  headline,
  body,
  callout,
  subheadline,
  footnote,
  caption,
  caption2,
};

// The style's name ("headline"), kept as the widget property "textStyle".
std::string_view textStyleName(TextStyle style);

// The style's font from the table; `weight` replaces the style's own weight.
QFont textFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// The same size in the fixed-pitch family.
QFont monospacedFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

// Gives `widget` the style's font and records the style's name as its property "textStyle".
void applyTextStyle(QWidget* widget, TextStyle style,
                    std::optional<QFont::Weight> weight = std::nullopt);

}  // namespace tessel::views
