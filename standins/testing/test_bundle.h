#pragma once

#include <filesystem>

#include "bundle/bundle_assembler.h"

namespace tessel::standins::testing {

// The test identity's bundle at `destination` as the end-to-end tests assemble it: version 1.4.2,
// a source commit of 40 `commitLetter`s, the server origin https://test.tessel.example, and the
// layout's defaults for the rest, which a caller may change before assembleBundle.
bundle::BundleLayout testBundleLayout(const std::filesystem::path& destination, char commitLetter);

}  // namespace tessel::standins::testing
