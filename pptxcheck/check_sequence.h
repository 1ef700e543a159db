#pragma once

#include <optional>
#include <string>

#include "pptxcheck/error.h"
#include "pptxcheck/report.h"
#include "pptxcheck/tool_process.h"

namespace tessel::pptxcheck {

// The check sequence: snapshot the presentation (report.source into report.snapshot, whose
// folder is the batch folder), read its structure, run the bundled tool
// (<folder of executable>/tool-bin/quirecli) for its version, validate, issues, text and the
// page images, and prove at the end that neither file changed. Fills `report` step by step and
// sets `completed` exactly when it returns nothing; otherwise returns the failure. Everything,
// tool runs included, ends by `deadline`.
std::optional<Error> check(Clock::time_point deadline, const std::string& executable, Report& report,
                           const std::string& pages, bool pagesGiven);

}  // namespace tessel::pptxcheck
