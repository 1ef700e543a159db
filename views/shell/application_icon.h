#pragma once

#include <QIcon>

namespace tessel::views {

// The app's icon: the open hand in white on a rounded square of the window's tint, at each size
// a window or the sidebar's brand asks for.
QIcon applicationIcon();

}  // namespace tessel::views
