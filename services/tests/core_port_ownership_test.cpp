/*
 * Checks how the process that holds the Core's TCP port is found and judged, in three layers. Text
 * from lsof is parsed into a listing, where one malformed record makes the whole listing
 * unavailable. The listing is then classified against two launchd inspections, one taken before it
 * and one after, so a Core that changed meanwhile gives no verdict. Last, the two controller
 * guards run both steps on a FakeLaunchdWorld: the start guard refuses only a foreign listener,
 * while validation also refuses a silent or unverifiable port.
 */
#include "services/core_port_ownership.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancellation.h"
#include "config/l10n.h"
#include "config/managed_runtime_error.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"
#include "base/testing/temporary_folder.h"
#include "platform/process_runner.h"
#include "services/messages.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

using Family = TCPAddressFamily;
using Inspection = LaunchdProcessInspection;
using Listing = TCPListenerInspection;

// --- lsof -F output ---

struct LsofCase {
  std::string name;
  // Status 1 with blank output means that nothing listens. Status 1 with other text, or a status
  // such as 2, gives no usable answer, so the listing is unavailable rather than empty.
  std::int32_t status;
  // One field per line, named by its first letter: p opens a process, f a descriptor, t gives the
  // address family, and n gives the endpoint that completes a listener.
  std::string text;
  Listing expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures, instead
// of dumping the bytes of the struct.
void PrintTo(const LsofCase& lsofCase, std::ostream* out) { *out << lsofCase.name; }

class LsofParse : public ::testing::TestWithParam<LsofCase> {};

TEST_P(LsofParse, ReadsTheFieldOutput) {
  const LsofCase& lsofCase = GetParam();
  EXPECT_EQ(TCPListenerInspector::parse(lsofCase.status, lsofCase.text), lsofCase.expected);
}

// A pid holds until the next p line: in SeveralProcessesAndFamilies p10 covers two endpoints
// before p20 takes over. The family does not survive a p line, so in PidLineResetsTheFamily the
// second n*:1 has none, and the good listener of process 1 is lost with it. A trailing carriage
// return is dropped, but a leading space is kept, so " tIPv4" is not a family line. Status 0 must
// come with at least one complete listener; empty text, or a pid without a name, is unavailable.
INSTANTIATE_TEST_SUITE_P(
    Cases, LsofParse,
    ::testing::Values(
        LsofCase{"NothingListens", 1, "", Listing::of({})},
        LsofCase{"NothingListensWithWhiteSpace", 1, " \n\t\r\n", Listing::of({})},
        LsofCase{"StatusOneWithAWarning", 1, "lsof: WARNING: can't stat() fuse file system\n",
                 Listing::unavailable()},
        LsofCase{"OtherFailure", 2, "", Listing::unavailable()},
        LsofCase{"OneListener", 0, "p4242\nf5\ntIPv4\nn127.0.0.1:8765\n",
                 Listing::of({{4242, Family::ipv4, "127.0.0.1:8765"}})},
        LsofCase{"SeveralProcessesAndFamilies", 0,
                 "p10\nf3\ntIPv4\nn*:8765\nf4\ntIPv6\nn[::1]:8765\np20\nf7\ntIPv4\nn0.0.0.0:8765\n",
                 Listing::of({{10, Family::ipv4, "*:8765"},
                              {10, Family::ipv6, "[::1]:8765"},
                              {20, Family::ipv4, "0.0.0.0:8765"}})},
        LsofCase{"CarriageReturnLineFeed", 0, "p5\r\ntIPv4\r\nn*:80\r\n",
                 Listing::of({{5, Family::ipv4, "*:80"}})},
        LsofCase{"NameBeforeAnyPid", 0, "tIPv4\nn127.0.0.1:8765\np4242\n",
                 Listing::unavailable()},
        LsofCase{"PidLineResetsTheFamily", 0, "p1\ntIPv4\nn*:1\np2\nn*:1\n",
                 Listing::unavailable()},
        LsofCase{"NameWithoutFamily", 0, "p1\nf3\nn*:1\n", Listing::unavailable()},
        LsofCase{"UnknownFamily", 0, "p1\ntsock\nn*:1\n", Listing::unavailable()},
        LsofCase{"PidZero", 0, "p0\ntIPv4\nn*:1\n", Listing::unavailable()},
        LsofCase{"NegativePid", 0, "p-3\ntIPv4\nn*:1\n", Listing::unavailable()},
        LsofCase{"PidNotANumber", 0, "pabc\ntIPv4\nn*:1\n", Listing::unavailable()},
        LsofCase{"EmptyPid", 0, "p\ntIPv4\nn*:1\n", Listing::unavailable()},
        LsofCase{"LinesAreNotTrimmed", 0, "p5\n tIPv4\nn*:80\n", Listing::unavailable()},
        LsofCase{"StatusZeroWithNothing", 0, "", Listing::unavailable()},
        LsofCase{"PidsWithoutNames", 0, "p5\nf3\ntIPv4\n", Listing::unavailable()}),
    [](const ::testing::TestParamInfo<LsofCase>& info) { return info.param.name; });

TEST(TCPListenerInspector, RunsLsofWithItsArgumentsAndBound) {
  auto runner = std::make_shared<platform::ScriptedProcessRunner>();
  // The scripted runner hands out its queued results one per run, so no real lsof is started.
  runner->enqueue(platform::ProcessExecution{0, "p9\ntIPv4\nn127.0.0.1:8765\n"});
  TCPListenerInspector inspector(runner, "/usr/bin/lsof");

  EXPECT_EQ(inspector.inspect(8765), Listing::of({{9, Family::ipv4, "127.0.0.1:8765"}}));

  // The whole command is pinned because the parser depends on it. With -nP addresses and ports
  // stay numeric, -a requires the port and LISTEN filters to match together, and -Fpnt selects the
  // fields that parse reads. Warnings are turned off with -w, since warning text beside status 1
  // would make an empty port look unavailable.
  std::vector<platform::ProcessRunnerCall> expected = {
      {"/usr/bin/lsof",
       {"-nP", "-a", "-iTCP:8765", "-sTCP:LISTEN", "-Fpnt", "-w"},
       {},
       2.0}};
  EXPECT_EQ(runner->calls(), expected);
}

// Neither exception may escape from inspect. The first call meets the timeout and the second the
// ENOENT start failure, and both come back as an ordinary unavailable listing that the
// classification can handle.
TEST(TCPListenerInspector, ARunThatTimesOutOrCannotStartIsUnavailable) {
  auto runner = std::make_shared<platform::ScriptedProcessRunner>();
  runner->enqueue(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  runner->enqueue(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  TCPListenerInspector inspector(runner, "/usr/bin/lsof");

  EXPECT_EQ(inspector.inspect(8765), Listing::unavailable());
  EXPECT_EQ(inspector.inspect(8765), Listing::unavailable());
}

// --- Classification ---

struct OwnershipCase {
  std::string name;
  // The launchd inspection taken just before the listing; its pid is the one that listeners are
  // compared with.
  Inspection before;
  // The inspection taken just after the listing. If it differs from the first, the listing cannot
  // be tied to one Core process, so even an empty listing is unverifiable.
  Inspection after;
  Listing listing;
  CoreListenerOwnership expected;
};

void PrintTo(const OwnershipCase& ownershipCase, std::ostream* out) {
  *out << ownershipCase.name;
}

class Ownership : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, ClassifiesTheListenersAgainstLaunchd) {
  const OwnershipCase& c = GetParam();
  // The classification is a static function of its four arguments, so these cases need no
  // controller, world or process runner.
  EXPECT_EQ(ServiceController::coreListenerOwnership(c.before, c.after, c.listing, 8765),
            c.expected);
}

// Used on both sides of a listing, this stands for a Core that kept pid 500 throughout.
const Inspection kCore = Inspection::running(500);

INSTANTIATE_TEST_SUITE_P(
    Cases, Ownership,
    ::testing::Values(
        OwnershipCase{"CoreOnLoopback", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "127.0.0.1:8765"}}),
                      CoreListenerOwnership::owned},
        OwnershipCase{"CoreOnAllAddresses", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "*:8765"},
                                   {500, Family::ipv4, "0.0.0.0:8765"}}),
                      CoreListenerOwnership::owned},
        OwnershipCase{"ChildOfTheCoreHoldsThePort", kCore, kCore,
                      Listing::of({{501, Family::ipv4, "127.0.0.1:8765"}}),
                      CoreListenerOwnership::foreign},
        OwnershipCase{"CoreAndAChildBothListen", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "127.0.0.1:8765"},
                                   {501, Family::ipv4, "*:8765"}}),
                      CoreListenerOwnership::foreign},
        OwnershipCase{"IPv6LoopbackIgnored", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "127.0.0.1:8765"},
                                   {777, Family::ipv6, "[::1]:8765"}}),
                      CoreListenerOwnership::owned},
        OwnershipCase{"OnlyIPv6Loopback", kCore, kCore,
                      Listing::of({{500, Family::ipv6, "[::1]:8765"}}),
                      CoreListenerOwnership::notListening},
        OwnershipCase{"OnlyALanAddress", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "192.168.1.20:8765"}}),
                      CoreListenerOwnership::notListening},
        OwnershipCase{"AnotherPortOnly", kCore, kCore,
                      Listing::of({{500, Family::ipv4, "127.0.0.1:87650"}}),
                      CoreListenerOwnership::notListening},
        OwnershipCase{"NothingListens", kCore, kCore, Listing::of({}),
                      CoreListenerOwnership::notListening},
        OwnershipCase{"LsofUnavailable", kCore, kCore, Listing::unavailable(),
                      CoreListenerOwnership::unverifiable},
        OwnershipCase{"CoreRestartedInBetween", kCore, Inspection::running(600),
                      Listing::of({{600, Family::ipv4, "127.0.0.1:8765"}}),
                      CoreListenerOwnership::unverifiable},
        OwnershipCase{"CoreStoppedInBetweenWithNothingListening", kCore,
                      Inspection::notRunning(), Listing::of({}),
                      CoreListenerOwnership::unverifiable},
        OwnershipCase{"NotRegisteredAndAnotherProgramOnAllAddresses", Inspection::notRunning(),
                      Inspection::notRunning(), Listing::of({{812, Family::ipv4, "*:8765"}}),
                      CoreListenerOwnership::foreign},
        OwnershipCase{"NotRegisteredAndNothingListens", Inspection::notRunning(),
                      Inspection::notRunning(), Listing::of({}),
                      CoreListenerOwnership::notListening},
        OwnershipCase{"AwaitingApprovalWithAListener", Inspection::unavailable(),
                      Inspection::unavailable(),
                      Listing::of({{812, Family::ipv4, "127.0.0.1:8765"}}),
                      CoreListenerOwnership::unverifiable}),
    [](const ::testing::TestParamInfo<OwnershipCase>& info) { return info.param.name; });

// --- Guards, on a faked machine ---

class PortGuards : public ::testing::Test {
 protected:
  static constexpr int kPort = 8765;

  // The controller works through the world's paths and platform, so changes made to the world
  // after this call still reach it. The world must outlive the controller; as a fixture member it
  // does.
  std::shared_ptr<ServiceController> makeController() {
    return makeServiceController(world.paths(), world.platform());
  }

  // Each guard call that gets as far as the port should add exactly one to this count.
  std::size_t lsofRuns() const {
    return world.runsOf(testing::FakeLaunchdWorld::kLsofPath).size();
  }

  // The port has to equal the one the tests put listeners on, or validation would look at a
  // different port.
  config::ServiceConfiguration configuration() const {
    config::ServiceConfiguration result;
    result.host = "127.0.0.1";
    result.port = kPort;
    return result;
  }

  testing::FakeLaunchdWorld world;
};

// Pids 812 and 77 are added in that order but must be logged as 77,812. Pid 5 listens on IPv6
// loopback only, so it is neither a conflict nor part of the logged list.
TEST_F(PortGuards, ForeignListenersAreLoggedWithSortedPidsAndRefused) {
  world.setAgentStatus(world.corePlist(), 0);
  world.addListener({.port = kPort, .pid = 812, .family = "IPv4", .endpoint = "*:8765"});
  world.addListener({.port = kPort, .pid = 77, .family = "IPv4", .endpoint = "127.0.0.1:8765"});
  world.addListener({.port = kPort, .pid = 5, .family = "IPv6", .endpoint = "[::1]:8765"});
  auto controller = makeController();

  try {
    controller->rejectExternalListener(kPort);
    // FAIL returns from the test at once, so the log and run counts below are checked only after a
    // refusal.
    FAIL() << "a foreign listener passed";
  } catch (const config::ManagedRuntimeError& error) {
    EXPECT_EQ(error, config::ManagedRuntimeError::localConnectionInUse(false));
  }
  std::vector<std::string> expected = {
      "Tessel Test \u672c\u5730 listener \u51b2\u7a81\uff1aenvironment=app.tessel.test "
      "port=8765 pids=77,812"};
  EXPECT_EQ(world.log().lines(), expected);
  // Not registered: launchctl is never asked, lsof once.
  EXPECT_TRUE(world.runsOf(testing::FakeLaunchdWorld::kLaunchctlPath).empty());
  EXPECT_EQ(lsofRuns(), 1u);
}

// The start guard lets a port through unless a listener is known to be foreign. First the Core
// runs as 500 without listening, then 812 listens while launchd cannot say whose it is. Each call
// lists the port once, which makes the two lsof runs, and neither logs anything.
TEST_F(PortGuards, NothingListeningAndUnverifiablePassTheStartGuard) {
  auto controller = makeController();
  world.setAgentStatus(world.corePlist(), 1);
  world.runJob(world.coreLabel(), 500);
  EXPECT_NO_THROW(controller->rejectExternalListener(kPort));

  // Awaiting approval: launchd's view is unavailable, so a listener cannot be judged.
  world.setAgentStatus(world.corePlist(), 2);
  world.listenOnLoopback(812, kPort);
  EXPECT_NO_THROW(controller->rejectExternalListener(kPort));

  EXPECT_TRUE(world.log().lines().empty());
  EXPECT_EQ(lsofRuns(), 2u);
}

// Pid 500 is both the launchd job and the listener, the one state that satisfies validation. Two
// guards with two launchd inspections each make the four launchctl runs.
TEST_F(PortGuards, TheCoreOnItsOwnPortPassesBothGuards) {
  world.setAgentStatus(world.corePlist(), 1);
  world.runJob(world.coreLabel(), 500);
  world.listenOnLoopback(500, kPort);
  auto controller = makeController();

  EXPECT_NO_THROW(controller->rejectExternalListener(kPort));
  EXPECT_NO_THROW(controller->validateCoreListenerOwnership(configuration()));
  // launchd before and after each listing.
  EXPECT_EQ(world.runsOf(testing::FakeLaunchdWorld::kLaunchctlPath).size(), 4u);
}

TEST_F(PortGuards, ValidationRefusesAForeignListener) {
  world.setAgentStatus(world.corePlist(), 1);
  world.runJob(world.coreLabel(), 500);
  world.listenOnLoopback(501, kPort);
  auto controller = makeController();

  // The inner catch checks the error's payload and rethrows, so that EXPECT_THROW can check its
  // type. Without the rethrow the outer check would fail.
  EXPECT_THROW(
      {
        try {
          controller->validateCoreListenerOwnership(configuration());
        } catch (const config::ManagedRuntimeError& error) {
          EXPECT_FALSE(error.recoveryFailed());
          throw;
        }
      },
      config::ManagedRuntimeError);
}

TEST_F(PortGuards, ValidationGivesTheTranslatedRefusalWhenOwnershipCannotBeShown) {
  // Declared before the bundle and the context, the folder is destroyed after them, so the
  // bundle's files last as long as they are in use.
  tessel::testing::TemporaryFolder folder;
  auto bundle = config::testing::FixtureBundle::create(folder.path(),
                                                       config::testing::FixtureIdentity::test);
  // The preferred language decides which translation the refusal carries, so the context has to
  // stay alive during both validation calls.
  config::testing::TestRuntimeContext context(
      {.bundle = bundle.mainBundle(), .preferredLanguages = {"zh-Hans"}});
  const config::ValidationError expected(
      "\u65e0\u6cd5\u9a8c\u8bc1 Kestrel Core \u672c\u5730\u76d1\u542c\u5668\u7684\u5f52\u5c5e"
      "\u3002");
  auto controller = makeController();

  // A running Core with nothing on the port passes the start guard, but not validation, which
  // needs proof that the Core is listening.
  world.setAgentStatus(world.corePlist(), 1);
  world.runJob(world.coreLabel(), 500);
  try {
    controller->validateCoreListenerOwnership(configuration());
    FAIL() << "nothing listening passed";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error, expected);
  }

  // Pid 500 now holds the port and its job still runs, but status 2 means approval is pending.
  // Launchd's view then counts as unavailable, so even the right pid proves nothing and the same
  // message results.
  world.setAgentStatus(world.corePlist(), 2);
  world.listenOnLoopback(500, kPort);
  try {
    controller->validateCoreListenerOwnership(configuration());
    FAIL() << "an unverifiable port passed";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error, expected);
  }
}

// A stop requested before the call must win over every check: validation throws before it starts
// launchctl or lsof.
TEST_F(PortGuards, ValidationStoppedOnEntryRunsNothing) {
  auto controller = makeController();
  std::stop_source stop;
  stop.request_stop();

  EXPECT_THROW(controller->validateCoreListenerOwnership(configuration(), stop.get_token()),
               base::CancellationError);
  EXPECT_TRUE(world.runs().empty());
}

}  // namespace
}  // namespace tessel::services
