#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/product_identity.h"

namespace tessel::standins {

// The signing identifier of the bundle program `programName` (the file name in Contents/MacOS
// or Contents/Helpers) in a build of `identity`; its designated requirement is
// `identifier "<that>"`. The app takes the namespace, the arbiter "<namespace>.arbiter"; the
// Core and its launcher share "app.tessel.core" in every build, since the launcher demands it
// of the Core. None for a name outside the table.
std::optional<std::string> signingIdentifier(std::string_view programName,
                                             const config::DesktopProductIdentity& identity);

}  // namespace tessel::standins
