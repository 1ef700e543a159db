#pragma once

#include "cmd/kestrel-arbiter/tests/update_world.h"

namespace tessel::arbitercmd::testing {

// Checks, as test failures, that a transaction ended without losing anything: the journal
// terminal with the staged identifier and start time; both result files equal to it (and to
// `printed`, the last run's output, when not empty); the two builds each in one slot, the new one
// installed exactly when committed, both bundles' seals intact; no process from the trial slot
// and, the app having been in use, one from the installed path; the hand-off of this transaction
// and of the installed build; the notice's ok right; the lock free and its file present; no
// temporary of an atomic write left when `cleanRun`; and one more recovery run changing no byte
// and running no tool but the codesign of its own self-check.
void expectNothingLost(UpdateWorld& world, const updateengine::Transaction& staged, const std::string& printed,
                       bool cleanRun);

}  // namespace tessel::arbitercmd::testing
