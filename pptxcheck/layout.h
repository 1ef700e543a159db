#pragma once

#include <optional>
#include <vector>

#include "pptxcheck/error.h"
#include "pptxcheck/package.h"
#include "pptxcheck/report.h"

namespace tessel::pptxcheck {

// The slide size and the slide list of a package, or the failure that ended reading them.
struct Layout {
  Canvas canvas;
  std::vector<Slide> slides;
  std::optional<Error> failure;
};

// Reads the main presentation part ppt/presentation.xml: its canvas (p:sldSz) and its slides
// (p:sldIdLst), page numbers counting from 1. With a failure the canvas is 0 and 0 and the list
// empty, except after "missing or ambiguous slide relationship/identity", which keeps the slides
// accepted before the failing entry. The package's own failures pass through unchanged.
Layout layout(Package& package);

}  // namespace tessel::pptxcheck
