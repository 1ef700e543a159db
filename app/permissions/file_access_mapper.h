#pragma once

#include "app/permissions/file_access.h"

namespace tessel::app {

// A probed folder as the window's row: titled by the location's last component ("/" for the
// root; the check's title only for an empty location), the same location, the state of the same
// name and no translation key (the state model sets the standard folders' keys itself).
TesselFileAccess fileAccess(const FileAccessCheck& check);

}  // namespace tessel::app
