#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {

// One run of TesselPPTXCheck with `arguments` (after the program name), the checker's own
// absolute `executable` path and standard output `out`: prints the version for "--version"
// alone; otherwise parses "<pptx> --output-dir <dir> [--pages 1,3,5]", makes a new batch folder
// in the output folder, runs the check sequence for at most 20 minutes, writes check.json there
// and prints the two-line summary. Returns the failure to print on standard error, if any: the
// sequence's failure and a failed print, joined.
std::optional<Error> runCheck(const std::vector<std::string>& arguments, const std::string& executable,
                              int out);

}  // namespace tessel::pptxcheck
