#pragma once

#include "internal/updateengine/transaction.h"

namespace tessel::updateengine {

// Checks the journal's rules in order and throws base::Error with the first one's text: schema,
// identifier, platform, the four versions, state, phase, timestamps, the platform's plan, the
// product build bindings, and a higher version for production.
void Validate(const Transaction& journal);

// Checks a result's rules in order and throws base::Error with the first one's text: schema,
// identifier, platform, the four versions, a terminal state, a completion time.
void Validate(const Result& result);

}  // namespace tessel::updateengine
