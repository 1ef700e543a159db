#pragma once

#include <QIcon>

namespace tessel::app {

// The status item's icon: a raised open hand, black on transparent at each size a tray asks for.
QIcon handIcon();

}  // namespace tessel::app
