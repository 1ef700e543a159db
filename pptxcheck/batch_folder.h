#pragma once

#include <string>

namespace tessel::pptxcheck {

// Makes a new folder, mode 0700, inside `outputDir`, named "pptx-check-" and a random decimal
// number: one mkdir per try, a new number when the name exists. Returns its path (outputDir
// joined with the name). Throws Error with the mkdir failure.
std::string makeBatchFolder(const std::string& outputDir);

}  // namespace tessel::pptxcheck
