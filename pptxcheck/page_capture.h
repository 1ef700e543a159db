#pragma once

#include "pptxcheck/native_runner.h"
#include "pptxcheck/report.h"

namespace tessel::pptxcheck {

// Captures each of report.requested_pages in order through the tool ("view <snapshot>
// screenshot --page P -o <batch>/page-P.png", 120 s within `toolDeadline`), appending each run
// to report.commands and each checked image to report.images. Throws Error at the first page
// that fails: "page %d screenshot incomplete" for a run that did not pass, "page %d PNG: %w" for
// an image inspectPNG refuses; later pages are not captured.
void capturePages(const NativeRunner& runner, Clock::time_point toolDeadline, Report& report);

}  // namespace tessel::pptxcheck
