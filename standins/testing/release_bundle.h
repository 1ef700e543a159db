#pragma once

#include <filesystem>
#include <string>

#include "bundle/bundle_assembler.h"
#include "config/product_identity.h"

namespace tessel::standins::testing {

// The layout of a small release bundle at `destination`: `identity` at `version` and
// `sourceCommit`, with that identity's server origin, and every helper and the main program a
// copy of /usr/bin/true kept in `programsFolder` (made when missing), so that an image packed
// from it stays small. bundle::assembleBundle lays it out, signed and sealed.
bundle::BundleLayout releaseBundleLayout(const std::filesystem::path& destination,
                                         const config::DesktopProductIdentity& identity,
                                         const std::string& version,
                                         const std::string& sourceCommit,
                                         const std::filesystem::path& programsFolder);

}  // namespace tessel::standins::testing
