/*
 * Tests the two items of the overview's status strip, one for the runtime and one for the
 * connection. Both are computed from a single `OverviewStatusStrip` value, so a case fills in that
 * struct and compares the complete `StatusPresentation`. Two parameterised tables cover the
 * runtime states with and without recovery, and the connection rules with the order in which they
 * apply. The closing tests read both items from one strip and check how progress texts end.
 */
#include "views/presenters/overview_status_strip.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "app/messages.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

using app::TesselServiceState;
using config::KestrelConnectionStatus;

// The service's enabled flag is left out on purpose of the table: the test body tries both values
// for each case.
struct RuntimeCase {
  TesselServiceState state;
  bool recovering;
  StatusPresentation expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `RuntimeCase`. Failures then print the state in words.
void PrintTo(const RuntimeCase& c, std::ostream* out) {
  *out << app::rawValue(c.state) << (c.recovering ? " recovering" : "");
}

class RuntimePresentationTest : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimePresentationTest, StateAndRecoveryDecideAndTheEnabledFlagDoesNot) {
  const RuntimeCase& c = GetParam();
  // The same expected item must come out for both values; the message tells which one failed.
  for (bool enabled : {false, true}) {
    OverviewStatusStrip strip{.isConnectionLoading = false,
                              .runtimeState = c.state,
                              .isRuntimeServiceEnabled = enabled,
                              .isServiceRecovering = c.recovering};
    EXPECT_EQ(runtimePresentation(strip), c.expected) << "enabled " << enabled;
  }
}

// Loading and running give the same item whether or not the service is recovering. Stopped and
// needs attention do not: recovery turns both into the starting item with progress. An expected
// item lists its text, symbol, colour and whether it shows progress.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, RuntimePresentationTest,
    ::testing::Values(
        RuntimeCase{TesselServiceState::loading, false,
                    {app::kMenuStateChecking, "clock.fill", "secondary", true}},
        RuntimeCase{TesselServiceState::loading, true,
                    {app::kMenuStateChecking, "clock.fill", "secondary", true}},
        RuntimeCase{TesselServiceState::running, false,
                    {app::kMenuStateRunning, "checkmark.circle.fill", "green", false}},
        RuntimeCase{TesselServiceState::running, true,
                    {app::kMenuStateRunning, "checkmark.circle.fill", "green", false}},
        RuntimeCase{TesselServiceState::stopped, true,
                    {kStarting, "clock.fill", "accent", true}},
        RuntimeCase{TesselServiceState::stopped, false,
                    {app::kMenuStateStopped, "pause.circle.fill", "secondary", false}},
        RuntimeCase{TesselServiceState::needsAttention, true,
                    {kStarting, "clock.fill", "accent", true}},
        RuntimeCase{TesselServiceState::needsAttention, false,
                    {app::kMenuStateNeedsAttention, "exclamationmark.triangle.fill", "orange",
                     false}}));

// `name` labels the case in output; `strip` sets just the fields that matter, and the rest keep
// their defaults.
struct ConnectionCase {
  const char* name;
  OverviewStatusStrip strip;
  StatusPresentation expected;
};

// The names contain spaces and commas, which GoogleTest does not allow in test names, so they are
// printed with the parameter instead.
void PrintTo(const ConnectionCase& c, std::ostream* out) { *out << c.name; }

class ConnectionPresentationTest : public ::testing::TestWithParam<ConnectionCase> {};

// Several cases set inputs that would satisfy more than one rule, so the order of the rules is
// tested along with their results.
TEST_P(ConnectionPresentationTest, FirstRowThatAppliesDecides) {
  EXPECT_EQ(connectionPresentation(GetParam().strip), GetParam().expected);
}

// Hides the message of the same name in `views`: inside this unnamed namespace, plain `kConnected`
// is the status, and the message has to be written `views::kConnected`.
constexpr auto kConnected = KestrelConnectionStatus::connected;
// Named differently from the status it holds because `kUnavailable` is also a message, which the
// expected item below needs by that name.
constexpr auto kUnreachable = KestrelConnectionStatus::unavailable;
const StatusPresentation kCheckingItem{app::kMenuStateChecking, "clock.fill", "secondary", true};
const StatusPresentation kConnectingItem{kConnecting, "clock.fill", "accent", true};
// Expected when there is no connection status at all. A status that reports the connection as
// unavailable gives the attention item instead.
const StatusPresentation kUnavailableItem{kUnavailable, "lock.circle.fill", "secondary", false};
// The qualifier is required: without it the name would mean the status constant above, not the
// text.
const StatusPresentation kConnectedItem{views::kConnected, "checkmark.circle.fill", "green",
                                        false};
// Also the item of a runtime that needs attention, which the later test on independent items
// relies on.
const StatusPresentation kAttentionItem{app::kMenuStateNeedsAttention,
                                        "exclamationmark.triangle.fill", "orange", false};
const StatusPresentation kServiceStoppedItem{kServiceStopped, "pause.circle.fill", "secondary",
                                             false};

// Together the cases fix this order: loading, then recovery with a host configuration, then a
// missing status, then a disabled service, and last the status itself. Recovery without a host
// configuration is skipped, so the result depends on the status. With the service off, a missing
// status still gives the unavailable item, while either known status gives "service stopped".
INSTANTIATE_TEST_SUITE_P(
    EveryRow, ConnectionPresentationTest,
    ::testing::Values(
        // Loading wins over everything else, recovery and a known status included.
        ConnectionCase{"loading",
                       {.isConnectionLoading = true,
                        .isRuntimeServiceEnabled = true,
                        .isServiceRecovering = true,
                        .connectionStatus = kConnected,
                        .hasHostConfiguration = true},
                       kCheckingItem},
        ConnectionCase{"recovering with a host configuration",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .isServiceRecovering = true,
                        .connectionStatus = kConnected,
                        .hasHostConfiguration = true},
                       kConnectingItem},
        ConnectionCase{"recovering without a host configuration falls through",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .isServiceRecovering = true,
                        .hasHostConfiguration = false},
                       kUnavailableItem},
        ConnectionCase{"recovering without a host configuration but with a status",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .isServiceRecovering = true,
                        .connectionStatus = kConnected,
                        .hasHostConfiguration = false},
                       kConnectedItem},
        ConnectionCase{"no status, service enabled",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .hasHostConfiguration = true},
                       kUnavailableItem},
        ConnectionCase{"no status, service not enabled",
                       {.isConnectionLoading = false, .isRuntimeServiceEnabled = false},
                       kUnavailableItem},
        ConnectionCase{"connected",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .connectionStatus = kConnected,
                        .hasHostConfiguration = true},
                       kConnectedItem},
        ConnectionCase{"unreachable",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = true,
                        .connectionStatus = kUnreachable,
                        .hasHostConfiguration = true},
                       kAttentionItem},
        ConnectionCase{"connected with the service off",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = false,
                        .connectionStatus = kConnected,
                        .hasHostConfiguration = true},
                       kServiceStoppedItem},
        ConnectionCase{"unreachable with the service off",
                       {.isConnectionLoading = false,
                        .isRuntimeServiceEnabled = false,
                        .connectionStatus = kUnreachable},
                       kServiceStoppedItem}));

// One strip gives an orange runtime item and a green connection item, so neither function may let
// the other's input change its result.
TEST(OverviewStatusItems, NeedsAttentionAndConnectedAreIndependent) {
  const OverviewStatusStrip strip{.isConnectionLoading = false,
                                  .runtimeState = TesselServiceState::needsAttention,
                                  .isRuntimeServiceEnabled = true,
                                  .connectionStatus = kConnected,
                                  .hasHostConfiguration = true};
  EXPECT_EQ(runtimePresentation(strip), kAttentionItem);
  EXPECT_EQ(connectionPresentation(strip), kConnectedItem);
}

TEST(OverviewStatusItems, ProgressValuesEndInOneEllipsisCharacter) {
  // Recovering from stopped with a host configuration puts both items in progress: the runtime
  // item is starting and the connection item is connecting.
  const OverviewStatusStrip recovering{.isConnectionLoading = false,
                                       .runtimeState = TesselServiceState::stopped,
                                       .isServiceRecovering = true,
                                       .hasHostConfiguration = true};
  // The default strip is part of the list because its runtime item is expected to show progress
  // already.
  for (const StatusPresentation& item :
       {runtimePresentation(OverviewStatusStrip{}), runtimePresentation(recovering),
        connectionPresentation(recovering)}) {
    // Confirms that the item really is one in progress, so the checks of its text below apply.
    EXPECT_TRUE(item.showsProgress) << item.value;
    // The three bytes are the UTF-8 form of the single character U+2026. The next check rules out
    // three separate dots anywhere in the text.
    EXPECT_TRUE(item.value.ends_with("\xE2\x80\xA6")) << item.value;
    EXPECT_EQ(item.value.find("..."), std::string_view::npos) << item.value;
  }
}

}  // namespace
}  // namespace tessel::views
