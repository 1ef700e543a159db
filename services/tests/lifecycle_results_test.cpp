/*
 * Checks when two tunnel state values count as equal, and that the reasons for a degraded tunnel
 * can be kept in an unordered set.
 */
#include "services/lifecycle_results.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tessel::services {
namespace {

using Degradation = BackgroundServiceTunnelDegradation;
using TunnelState = BackgroundServiceTunnelState;

TEST(LifecycleResults, TunnelStatesCompareByCaseAndReason) {
  EXPECT_EQ(TunnelState::ready(), TunnelState::ready());
  EXPECT_NE(TunnelState::ready(), TunnelState::disabled());
  EXPECT_EQ(TunnelState::degraded(Degradation::coreUnavailable),
            TunnelState::degraded(Degradation::coreUnavailable));
  // The reason is part of a degraded state's identity, so a change of reason alone makes the two
  // values unequal.
  EXPECT_NE(TunnelState::degraded(Degradation::coreUnavailable),
            TunnelState::degraded(Degradation::processUnavailable));
  EXPECT_NE(TunnelState::degraded(Degradation::coreUnavailable), TunnelState::disabled());
  // A stray reason on a case without one does not change its identity.
  EXPECT_EQ((TunnelState{TunnelState::Kind::ready, Degradation::coreUnavailable}),
            TunnelState::ready());
}

TEST(LifecycleResults, DegradationsAreHashable) {
  std::unordered_set<Degradation> seen = {
      Degradation::coreUnavailable, Degradation::componentUnavailable,
      Degradation::registrationUnavailable, Degradation::processUnavailable,
      Degradation::coreUnavailable};
  // Five values go in and coreUnavailable is among them twice, so a size of 4 shows that equal
  // reasons collapse and different ones stay apart.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen.contains(Degradation::componentUnavailable));
}

}  // namespace
}  // namespace tessel::services
