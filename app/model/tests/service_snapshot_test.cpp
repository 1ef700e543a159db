/*
 * Pins down how a core service status and a tunnel service status are combined into the one
 * snapshot the app shows. Each row gives both inputs and the whole expected snapshot, and a single
 * parameterized test compares them through serviceSnapshot. The mapping is exercised as a plain
 * function of its two arguments, with no model or executor involved.
 */
#include "app/model/service_snapshot.h"

#include <gtest/gtest.h>

#include <ostream>

#include "app/model/tests/model_test_support.h"

namespace tessel::app {
namespace {

using enum TesselServiceState;

// The tunnel and expected members are filled with positional braces in the table, so a change to
// the member order of either type changes the meaning of the rows. The tunnel pair says whether
// the tunnel is present and whether it runs. The expected values are the state, whether the
// service counts as enabled, the port conflict, and whether recovery may be offered.
struct SnapshotCase {
  const char* name;
  services::ServiceStatus core;
  services::TunnelServiceStatus tunnel;
  TesselServiceSnapshot expected;
};

void PrintTo(const SnapshotCase& given, std::ostream* out) { *out << given.name; }

// The two defaults keep the common rows short. The arguments are adjacent bools that the compiler
// cannot tell apart: core(true, false, false, true) is a registered, unhealthy core without a
// conflict that awaits approval.
services::ServiceStatus core(bool registered, bool healthy, bool conflict = false,
                             bool awaitingApproval = false) {
  services::ServiceStatus status;
  status.coreRegistered = registered;
  status.healthy = healthy;
  status.localConnectionInUse = conflict;
  status.requiresApproval = awaitingApproval;
  return status;
}

class ServiceSnapshotMapping : public ::testing::TestWithParam<SnapshotCase> {};

// Comparing whole snapshots means that a row fails if any one of its four values is off.
TEST_P(ServiceSnapshotMapping, FollowsTheFirstMatchingRow) {
  EXPECT_EQ(serviceSnapshot(GetParam().core, GetParam().tunnel), GetParam().expected);
}

// Enabled is true when either the core is registered or the tunnel is present, so the tunnel alone
// gives needsAttention and true. The conflict is copied through in every row, even for a stopped
// service. Recovery is offered in one combination: a healthy core, no tunnel and no conflict.
// Setting the conflict in that same row turns {needsAttention, true, false, true} into
// {needsAttention, true, true, false}. A core awaiting approval gives the same result as any other
// registered, unhealthy core.
INSTANTIATE_TEST_SUITE_P(Rows, ServiceSnapshotMapping,
                         ::testing::Values(SnapshotCase{"UnhealthyCoreNeverOffersRecovery",
                                                        core(true, false),
                                                        {false, false},
                                                        {needsAttention, true, false, false}},
                                           SnapshotCase{"HealthyWithTunnelRunning",
                                                        core(true, true),
                                                        {true, true},
                                                        {running, true, false, false}},
                                           SnapshotCase{"HealthyWithTunnelNotRunning",
                                                        core(true, true),
                                                        {true, false},
                                                        {needsAttention, true, false, false}},
                                           SnapshotCase{"HealthyWithoutTunnelMayRecover",
                                                        core(true, true),
                                                        {false, false},
                                                        {needsAttention, true, false, true}},
                                           SnapshotCase{"HealthyWithoutTunnelOnAForeignPort",
                                                        core(true, true, true),
                                                        {false, false},
                                                        {needsAttention, true, true, false}},
                                           SnapshotCase{"TunnelAloneCountsAsEnabled",
                                                        core(false, false),
                                                        {true, false},
                                                        {needsAttention, true, false, false}},
                                           SnapshotCase{"NothingRegistered",
                                                        core(false, false),
                                                        {false, false},
                                                        {stopped, false, false, false}},
                                           SnapshotCase{"ConflictIsCopiedWhenStopped",
                                                        core(false, false, true),
                                                        {false, false},
                                                        {stopped, false, true, false}},
                                           SnapshotCase{"CoreAwaitingApprovalCountsAsRegistered",
                                                        core(true, false, false, true),
                                                        {false, false},
                                                        {needsAttention, true, false, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessel::app
