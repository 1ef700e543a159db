#pragma once

#include "pptxcheck/package.h"
#include "pptxcheck/report.h"

namespace tessel::pptxcheck {

// Appends to `report` a limitation for each external relationship that is not a hyperlink (in
// byte order of relationship part name, then of ID), and a risk for each matching doughnut chart
// of each slide in `report.slides`. Throws Error ("ambiguous relationship part %q", "missing or
// unsupported chart relationship", and the package's failures unchanged).
void scan(Package& package, Report& report);

}  // namespace tessel::pptxcheck
