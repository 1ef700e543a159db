#pragma once

#include <optional>
#include <string_view>

#include <QFont>
#include <QLabel>

#include "views/kit/text_style.h"

namespace tessel::views {

// A plain-text label in a text style and a named colour (colours.h) that wraps onto as many
// lines as it needs and is never elided.
QLabel* makeLabel(const QString& text, TextStyle style, std::string_view colour = "primary",
                  std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);

}  // namespace tessel::views
