#pragma once

#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/verb_result.h"

namespace tessel::standins {

// "tessel-update --finalize": cleans up after an ended update transaction, holding the
// transaction lock (waiting a few seconds for an arbiter that is finishing). A journal in the
// private folder that is `committed` or `rolled_back` and passes the product plan's checks loses
// its trial bundle (the plan's trial_app_path) and its arbiter folder update/arbiters/<id>; the
// journal stays. Exit 0 then, and when there is no journal; exit 1, with nothing changed, for a
// journal in any other state, one that cannot be read, or a lock still held.
VerbResult finalizeUpdate(const KestrelContext& context);

}  // namespace tessel::standins
