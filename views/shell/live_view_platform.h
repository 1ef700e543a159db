#pragma once

#include "views/kit/view_platform.h"

namespace tessel::views {

// The desktop itself: URLs open through QDesktopServices (the default browser), the icon is the
// application's window icon (main() sets it), folders are chosen in Qt's folder dialog and the
// activation is the application's state becoming active.
ViewPlatform liveViewPlatform();

}  // namespace tessel::views
