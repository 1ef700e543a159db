#pragma once

#include <functional>
#include <string>

#include <QWidget>

namespace tessel::app {

// Makes the content of a new main window, as a child of `parent`.
using WindowContentFactory = std::function<QWidget*(QWidget* parent)>;

// The content until the window's pages exist: the display name, centred.
WindowContentFactory placeholderContent(std::string displayName);

}  // namespace tessel::app
