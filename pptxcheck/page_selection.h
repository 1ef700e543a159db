#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel::pptxcheck {

// The pages to capture. Without the flag (`given` false): 1 to `slideCount`. With it, even
// empty: the comma-separated items of `pages` in their order, empty items included, each a
// decimal integer (parseInteger) from 1 to `slideCount` not named before. Throws Error "invalid,
// duplicate or out-of-range page %q" with the first item that is not.
std::vector<std::int64_t> selectedPages(const std::string& pages, bool given, std::int64_t slideCount);

}  // namespace tessel::pptxcheck
