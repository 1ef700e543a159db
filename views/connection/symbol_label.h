#pragma once

#include <string_view>

#include <QLabel>
#include <QWidget>

#include "views/kit/text_style.h"

namespace tessel::views {

// A symbol followed by a text that wraps, both in one named colour and text style: the
// "label with a system symbol" of the connection cards. The text label is the widget's child
// named "text".
QWidget* makeSymbolLabel(std::string_view symbol, const QString& text, TextStyle style,
                         std::string_view colour, QWidget* parent = nullptr);

}  // namespace tessel::views
