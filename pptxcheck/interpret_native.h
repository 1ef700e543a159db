#pragma once

#include <cstdint>

#include "pptxcheck/report.h"

namespace tessel::pptxcheck {

// Judges the JSON answer of a validate, issues or text run (`result`, whose standard output file
// holds it) for a presentation of `slideCount` slides: sets `native_success`, `warnings_count`
// and possibly `status` ("FAIL" for a counted validation failure or issues found, "NOT
// VERIFIED" for an incomplete answer). Throws Error saying why the answer is incomplete; the
// caller records it. Keys of the answer match without regard to case (the last wins), values
// must have their exact JSON type, and `data` is kept as written, so null and missing differ.
void interpretNative(CommandResult& result, std::int64_t slideCount);

}  // namespace tessel::pptxcheck
