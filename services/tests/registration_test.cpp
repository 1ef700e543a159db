// The registration primitives and launchctl verbs of the service controller, on a faked machine
// in virtual time: the calls made, the messages thrown and the time spent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "config/validation_error.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "platform/system_log.h"
#include "services/service_controller.h"
#include "services/service_platform.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ProcessExecution;
using testing::FakeAgentBehaviour;
using testing::FakeAgentCall;
using testing::FakeLaunchdWorld;

constexpr const char* kLaunchctl = FakeLaunchdWorld::kLaunchctlPath;
// The user's launchd domain, gui/501 in the faked world, joined with the Core's label. Verbs about
// a known job take this full target, while bootstrap takes the domain alone.
constexpr const char* kCoreTarget = "gui/501/app.tessel.test.core-v2";
// For an agent that already awaits approval before anything is done. kRequiresPermission is for
// one that reads as awaiting approval only after it has just been registered.
constexpr const char* kRegisteredButNotAllowed =
    "Tessel Test Core is registered, but you need to allow it to run in the background in System "
    "Settings → General → Login Items & Extensions.";
constexpr const char* kRequiresPermission =
    "Tessel Test Core requires permission to run in the background in System Settings → General "
    "→ Login Items & Extensions.";
// Answers 0, 3 and 7 when they are read after a registration. An odd status read before
// registering gives kUnrecognisedStatus instead, so 7 has two messages depending on when it is
// seen.
constexpr const char* kNotRunnable =
    "Tessel Test Core registration completed, but the system did not mark it as runnable.";
constexpr const char* kUnrecognisedStatus =
    "Unable to determine background service status for Tessel Test Core.";
constexpr const char* kMoveToApplications =
    "Move Kestrel to the Applications folder before enabling the background service.";
constexpr const char* kCoreDefinitionMissing =
    "Kestrel.app is missing the background service definition for Tessel Test Core. Reinstall "
    "the application.";

// The message of the ValidationError that `action` throws; none when it returns.
std::optional<std::string> refusal(const std::function<void()>& action) {
  // Platform errors and system errors are not caught here. A test that expects one of those has to
  // use its own try block or EXPECT_THROW.
  try {
    action();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  return std::nullopt;
}

// Takes the raw number so that a case can also leave a status the controller does not recognise,
// such as 7.
FakeAgentBehaviour afterRegister(int rawStatus) {
  FakeAgentBehaviour behaviour;
  behaviour.statusAfterRegister = rawStatus;
  return behaviour;
}

// Once the agent is unregistered, launchd goes on showing its job for `delay` of virtual time,
// although the agent's status reads gone straight away. The tests of waiting live in this gap.
FakeAgentBehaviour unloadingAfter(std::chrono::nanoseconds delay) {
  FakeAgentBehaviour behaviour;
  behaviour.unloadDelay = delay;
  return behaviour;
}

class Registration : public ::testing::Test {
 protected:
  // The definition is checked before the status, so without these files a registration would be
  // refused before it reached the behaviour under test.
  Registration() { world.installAgentDefinitions(); }

  // A controller of the world whose app bundle lies at `bundle`.
  std::shared_ptr<ServiceController> controllerAt(const fs::path& bundle) {
    // Only the bundle path differs. The platform is still that of the fixture's world, so whatever
    // this controller does is recorded there.
    config::AppPaths paths = world.paths();
    paths.appBundle = bundle;
    return makeServiceController(paths, world.platform());
  }

  // Names the Core's definition in each expected record, so a call made on another agent fails the
  // comparison.
  std::vector<FakeAgentCall> coreCalls(std::vector<std::string> operations) const {
    std::vector<FakeAgentCall> calls;
    for (auto& operation : operations) calls.push_back({std::move(operation), world.corePlist()});
    return calls;
  }

  std::vector<std::vector<std::string>> launchctlArguments() const {
    std::vector<std::vector<std::string>> arguments;
    for (const auto& run : world.runsOf(kLaunchctl)) arguments.push_back(run.arguments);
    return arguments;
  }

  // An enabled Core is two separate facts: the status its agent reports and the job launchd shows.
  // With the status alone, launchctl print finds no such label and the waits take the job as gone.
  void enableCore() {
    world.setAgentStatus(world.corePlist(), 1);
    world.runJob(world.coreLabel(), world.newPid());
  }

  // The order of these members matters. The controller is made from the world and the agent from
  // the controller, and members are initialised in the order of their declaration.
  FakeLaunchdWorld world;
  std::shared_ptr<ServiceController> controller =
      makeServiceController(world.paths(), world.platform());
  std::shared_ptr<platform::AgentService> core = controller->coreAgentService();
};

// --- Every message, once, through the operation that throws it ---

TEST(RegistrationMessages, EachRefusalCarriesItsExactText) {
  using World = FakeLaunchdWorld;
  struct Case {
    const char* name;
    std::function<void(World&)> arrange;
    std::function<void(World&, ServiceController&)> act;
    std::string message;
  };
  auto registerCore = [](World&, ServiceController& service) { service.registerCoreIfNeeded(); };
  // An hour lies far beyond the five-second waits, so both cases that use this run into their
  // deadline. The clock is virtual, so no real time is spent.
  auto loadedForAnHour = [](World& world) {
    world.setAgentStatus(world.corePlist(), 1);
    world.runJob(world.coreLabel(), world.newPid());
    world.setAgentBehaviour(world.corePlist(), unloadingAfter(1h));
  };
  const std::vector<Case> cases = {
      {"location", [](World&) {},
       [](World& world, ServiceController&) {
         // The controller handed in was made with the world's ordinary paths, so this case has to
         // make a second one for the mounted bundle.
         config::AppPaths paths = world.paths();
         paths.appBundle = "/Volumes/Tessel Test/Tessel Test.app";
         makeServiceController(paths, world.platform())
             ->registerCoreIfNeeded();
       },
       kMoveToApplications},
      {"definition",
       [](World& world) {
         fs::remove(world.paths().agentDefinitionsDirectory() / world.corePlist());
       },
       registerCore, kCoreDefinitionMissing},
      {"approval before", [](World& world) { world.setAgentStatus(world.corePlist(), 2); },
       registerCore, kRegisteredButNotAllowed},
      {"approval after",
       [](World& world) { world.setAgentBehaviour(world.corePlist(), afterRegister(2)); },
       registerCore, kRequiresPermission},
      {"not runnable",
       [](World& world) { world.setAgentBehaviour(world.corePlist(), afterRegister(0)); },
       registerCore, kNotRunnable},
      {"unrecognised", [](World& world) { world.setAgentStatus(world.corePlist(), 7); },
       registerCore, kUnrecognisedStatus},
      {"did not converge", loadedForAnHour,
       [](World& world, ServiceController& service) {
         service.unregister(service.coreAgentService(), world.coreLabel());
       },
       "Background service app.tessel.test.core-v2 did not converge to the unregistered state."},
      {"did not settle", loadedForAnHour,
       [](World& world, ServiceController& service) {
         service.unregisterBeforeReregister(service.coreAgentService(), world.coreLabel());
       },
       "System state did not settle after unregistering the background service."},
      {"silent kickstart",
       [](World& world) {
         // A failure without output leaves nothing to quote, so the message is built from the
         // display name as "Kestrel " + name + " failed.". The name is "Kestrel Core" here, which
         // is why the word appears twice.
         world.scriptLaunchctl({"kickstart", kCoreTarget}, ProcessExecution{1, ""});
       },
       [](World& world, ServiceController& service) {
         service.kickstartRegisteredService(world.coreLabel(), "Kestrel Core", false);
       },
       "Kestrel Kestrel Core failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.installAgentDefinitions();
    c.arrange(world);
    auto service = makeServiceController(world.paths(), world.platform());
    EXPECT_EQ(refusal([&] { c.act(world, *service); }), c.message);
  }
}

// --- Where the app lies ---

TEST_F(Registration, AnAppOnAMountedVolumeIsRefusedEvenWhenItsAgentIsEnabled) {
  ::tessel::testing::TemporaryFolder folder;
  fs::create_directory_symlink("/Volumes/Tessel Test", folder.path() / "Mounted");
  fs::create_directory_symlink("/Volumes/Disk/Tessel Test.app", folder.path() / "Linked.app");
  // The spellings differ but all lead to /Volumes or below it once dots and links are resolved.
  // "/Applications/../Volumes/x/Tessel Test.app", for instance, becomes "/Volumes/x/Tessel
  // Test.app". A link counts both as the bundle itself and as one of its parent folders.
  const std::vector<fs::path> refused = {
      "/Volumes",
      "/Volumes/",
      "/Volumes/x",
      "/Volumes/Tessel Test/Tessel Test.app",
      "/Applications/../Volumes/x/Tessel Test.app",
      folder.path() / "Mounted" / "Tessel Test.app",
      folder.path() / "Linked.app",
  };
  for (const fs::path& bundle : refused) {
    SCOPED_TRACE(bundle.string());
    // With status 1 registerCoreIfNeeded would otherwise return without complaint, so a refusal
    // here proves that the location is judged first.
    world.setAgentStatus(world.corePlist(), 1);
    std::shared_ptr<ServiceController> mounted = controllerAt(bundle);
    EXPECT_EQ(refusal([&] { mounted->registerCoreIfNeeded(); }), kMoveToApplications);
    EXPECT_EQ(refusal([&] { mounted->validatePersistentAppLocation(); }), kMoveToApplications);
  }
  // Neither the status nor the registration was touched.
  EXPECT_EQ(world.agentCalls(), std::vector<FakeAgentCall>{});
}

// The first path component has to be exactly "Volumes": a longer name, another case or a place
// further down the tree all pass, and so does an empty path. A link is no reason for refusal in
// itself; what counts is where it leads.
TEST_F(Registration, TheVolumesRuleIsLiteralAndFollowsLinksOnly) {
  ::tessel::testing::TemporaryFolder folder;
  fs::create_directories(folder.path() / "Applications" / "Tessel Test.app");
  fs::create_directory_symlink(folder.path() / "Applications", folder.path() / "Apps");
  for (const fs::path& bundle :
       {fs::path("/VolumesX/Tessel Test.app"), fs::path("/private/Volumes/x/Tessel Test.app"),
        fs::path("/volumes/x"), folder.path() / "Apps" / "Tessel Test.app", fs::path()}) {
    SCOPED_TRACE(bundle.string());
    EXPECT_EQ(refusal([&] { controllerAt(bundle)->validatePersistentAppLocation(); }),
              std::nullopt);
  }
  EXPECT_EQ(refusal([&] { controller->validatePersistentAppLocation(); }), std::nullopt);
}

// --- The bundled definition ---

TEST_F(Registration, ADefinitionMustBeARegularFileOfItsOwn) {
  const fs::path definitions = world.paths().agentDefinitionsDirectory();
  const fs::path definition = definitions / world.corePlist();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"regular file", [] {}, std::nullopt},
      {"missing", [&] { fs::remove(definition); }, kCoreDefinitionMissing},
      {"symbolic link to a regular file",
       [&] {
         // The link leads to an intact definition and is refused all the same, because the entry
         // in the definitions folder has to be the regular file itself.
         fs::rename(definition, definitions / "elsewhere.plist");
         fs::create_symlink(definitions / "elsewhere.plist", definition);
       },
       kCoreDefinitionMissing},
      {"folder",
       [&] {
         fs::remove(definition);
         fs::create_directory(definition);
       },
       kCoreDefinitionMissing},
  };
  // An enabled Core makes registerCoreIfNeeded stop after its status read, so a case that passes
  // the check registers nothing and adds exactly one call.
  world.setAgentStatus(world.corePlist(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case may leave a link, a renamed file or a folder behind, so the whole folder goes before
    // the regular definitions are put back.
    fs::remove_all(definitions);
    world.installAgentDefinitions();
    c.arrange();
    EXPECT_EQ(refusal([&] {
                controller->validateBundledServiceDefinition(world.corePlist(), "Tessel Test Core");
              }),
              c.message);
    // Checked before the status: a refused definition reads nothing.
    std::size_t callsBefore = world.agentCalls().size();
    EXPECT_EQ(refusal([&] { controller->registerCoreIfNeeded(); }), c.message);
    // The world keeps its records across the cases, so only the difference counts: 0 calls when
    // the definition is refused, 1 status read when it is accepted.
    EXPECT_EQ(world.agentCalls().size() - callsBefore, c.message ? 0u : 1u);
  }
}

// --- Registering ---

TEST_F(Registration, RegisteringFollowsTheStatusBeforeAndAfter) {
  // `after` is the status a registration would leave behind. It has no effect in the rows that end
  // before registering.
  struct Case {
    int before;
    int after;
    std::optional<std::string> message;
    std::vector<std::string> calls;
  };
  // The first status decides whether to register at all: 1 is done, 2 and unknown numbers are
  // refused, 0 and 3 go on. The status is then read again, and only 1 counts as success. In the
  // row {3, 0} the controller reads 3, registers, reads 0 and throws kNotRunnable.
  const std::vector<Case> cases = {
      {1, 1, std::nullopt, {"status"}},
      {2, 1, kRegisteredButNotAllowed, {"status"}},
      {7, 1, kUnrecognisedStatus, {"status"}},
      {-1, 1, kUnrecognisedStatus, {"status"}},
      {0, 1, std::nullopt, {"status", "register", "status"}},
      {3, 1, std::nullopt, {"status", "register", "status"}},
      {0, 2, kRequiresPermission, {"status", "register", "status"}},
      {3, 0, kNotRunnable, {"status", "register", "status"}},
      {0, 3, kNotRunnable, {"status", "register", "status"}},
      {0, 7, kNotRunnable, {"status", "register", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " -> " + std::to_string(c.after));
    FakeLaunchdWorld fresh;
    fresh.installAgentDefinitions();
    fresh.setAgentStatus(fresh.corePlist(), c.before);
    fresh.setAgentBehaviour(fresh.corePlist(), afterRegister(c.after));
    auto service = makeServiceController(fresh.paths(), fresh.platform());
    EXPECT_EQ(refusal([&] { service->registerCoreIfNeeded(); }), c.message);
    std::vector<FakeAgentCall> expected;
    for (const auto& call : c.calls) expected.push_back({call, fresh.corePlist()});
    EXPECT_EQ(fresh.agentCalls(), expected);
    // Registering neither runs launchctl nor waits.
    EXPECT_EQ(fresh.runs().size(), 0u);
    EXPECT_EQ(fresh.clock().elapsed(), 0ns);
  }
}

// The controller's own texts are for statuses it has read. An error from the platform keeps both
// its type and its wording, so a caller can tell the two kinds apart by the exception.
TEST_F(Registration, APlatformRefusalToRegisterPassesUnchanged) {
  FakeAgentBehaviour refusing;
  refusing.registerError = "Operation not permitted";
  world.setAgentBehaviour(world.corePlist(), refusing);
  try {
    controller->registerCoreIfNeeded();
    FAIL() << "the refusal was swallowed";
  } catch (const platform::ServiceManagementError& error) {
    EXPECT_STREQ(error.what(), "Operation not permitted");
  }
}

// registerService takes the agent, the definition and the display name separately, so it is up to
// the caller to pass three that belong together.
TEST_F(Registration, TheTunnelRegistersUnderItsOwnDefinitionAndDisplayName) {
  world.setAgentBehaviour(world.tunnelPlist(), afterRegister(2));
  EXPECT_EQ(refusal([&] {
              controller->registerService(controller->tunnelAgentService(),
                                          world.tunnelPlist(), "Tessel Test Tunnel");
            }),
            "Tessel Test Tunnel requires permission to run in the background in System "
            "Settings → General → Login Items & Extensions.");
  // The registration did take place although the call threw: the tunnel is left awaiting approval,
  // and the Core is untouched.
  EXPECT_EQ(world.agentStatus(world.tunnelPlist()), 2);
  EXPECT_EQ(world.agentStatus(world.corePlist()), 0);
}

// --- Unregistering ---

TEST_F(Registration, AGoneAgentIsNeitherUnregisteredNorWaitedFor) {
  for (int gone : {0, 3}) {
    SCOPED_TRACE(gone);
    world.setAgentStatus(world.corePlist(), gone);
    // Even a job launchd still shows is left alone.
    world.runJob(world.coreLabel(), 4100);
    std::size_t callsBefore = world.agentCalls().size();
    controller->unregister(core, world.coreLabel());
    EXPECT_EQ(world.agentCalls().size() - callsBefore, 1u);
    EXPECT_EQ(world.agentCalls().back(), (FakeAgentCall{"status", world.corePlist()}));
  }
  // The early return comes before the first launchctl print, so the job set up above is not even
  // looked at.
  EXPECT_EQ(world.runs().size(), 0u);
  EXPECT_EQ(world.clock().elapsed(), 0ns);
}

// Two things have to hold before an agent counts as unregistered: launchd no longer shows the
// label, and the status reads gone. The label is looked at first and the status is read only once
// the label has gone, hence five prints but a single status read after the unregistration.
TEST_F(Registration, UnregisteringWaitsUntilLaunchdLetsTheLabelGo) {
  for (int registered : {1, 2}) {
    SCOPED_TRACE(registered);
    FakeLaunchdWorld fresh;
    fresh.setAgentStatus(fresh.corePlist(), registered);
    fresh.runJob(fresh.coreLabel(), 4100);
    // The job goes between two looks, which are 100 ms apart, so the wait notices it at the next
    // one, at 400 ms.
    fresh.setAgentBehaviour(fresh.corePlist(), unloadingAfter(350ms));
    auto service = makeServiceController(fresh.paths(), fresh.platform());

    service->unregister(service->coreAgentService(), fresh.coreLabel());

    // Loaded at 0, 0.1, 0.2 and 0.3 s; gone at 0.4 s, when the status is read once more.
    EXPECT_EQ(fresh.clock().elapsed(), 400ms);
    EXPECT_EQ(fresh.runsOf(kLaunchctl).size(), 5u);
    for (const auto& run : fresh.runsOf(kLaunchctl)) {
      EXPECT_EQ(run.arguments, (std::vector<std::string>{"print", kCoreTarget}));
      // This limit belongs to a single launchctl run. The five-second deadline of the whole wait
      // is separate from it.
      EXPECT_EQ(run.timeoutSeconds, 10.0);
    }
    std::vector<FakeAgentCall> expected = {{"status", fresh.corePlist()},
                                           {"unregister", fresh.corePlist()},
                                           {"status", fresh.corePlist()}};
    EXPECT_EQ(fresh.agentCalls(), expected);
  }
}

TEST_F(Registration, ALabelStillLoadedAfterFiveSecondsFailsWhileTheStatusReadsGone) {
  enableCore();
  // The job would go at 5.1 s, one polling step after the final look at 5.0 s.
  world.setAgentBehaviour(world.corePlist(), unloadingAfter(5100ms));

  EXPECT_EQ(refusal([&] { controller->unregister(core, world.coreLabel()); }),
            "Background service app.tessel.test.core-v2 did not converge to the unregistered "
            "state.");
  EXPECT_EQ(world.clock().elapsed(), 5s);
  // The agent already reads as gone while the call fails, so the status by itself is not taken as
  // proof.
  EXPECT_EQ(world.agentStatus(world.corePlist()), 0);
  // 50 looks before the deadline and the last one at it; the status was never asked for.
  EXPECT_EQ(world.runsOf(kLaunchctl).size(), 51u);
  EXPECT_EQ(world.agentCalls(), coreCalls({"status", "unregister"}));
}

TEST_F(Registration, TheLastLookAtTheDeadlineCanStillSucceed) {
  enableCore();
  world.setAgentBehaviour(world.corePlist(), unloadingAfter(5s));
  // waitUntilUnregistered only waits, so the test has to unregister the agent itself. The job then
  // goes at exactly 5 s, the moment of the final look, and the same 51 looks that failed for 5.1 s
  // now succeed.
  core->unregister();
  EXPECT_TRUE(controller->waitUntilUnregistered(core, world.coreLabel(), 5));
  EXPECT_EQ(world.clock().elapsed(), 5s);
  EXPECT_EQ(world.runsOf(kLaunchctl).size(), 51u);
}

TEST_F(Registration, AStatusThatStaysRegisteredKeepsTheWaitGoing) {
  world.setAgentStatus(world.corePlist(), 2);
  EXPECT_FALSE(controller->waitUntilUnregistered(core, world.coreLabel(), 1));
  EXPECT_EQ(world.clock().elapsed(), 1s);
  // Not loaded, so every look reads the status: at 0 ... 0.9 s and the last one.
  EXPECT_EQ(world.runsOf(kLaunchctl).size(), 11u);
  EXPECT_EQ(world.agentCalls().size(), 11u);

  // The second wait starts at 1 s. The status changes at 1.25 s, between the looks at 1.2 and 1.3
  // s, so the wait ends at 1.3 s.
  world.clock().at(world.clock().elapsed() + 250ms,
                   [this] { world.setAgentStatus(world.corePlist(), 3); });
  EXPECT_TRUE(controller->waitUntilUnregistered(core, world.coreLabel(), 1));
  EXPECT_EQ(world.clock().elapsed(), 1300ms);
}

// An error from launchctl print is read as "not loaded", which leaves the decision to the status.
// That reads gone at once, so the call returns without waiting even though the job is set to stay
// for an hour.
TEST_F(Registration, ALaunchctlThatCannotRunCountsAsNotLoaded) {
  enableCore();
  world.setAgentBehaviour(world.corePlist(), unloadingAfter(1h));
  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  controller->unregister(core, world.coreLabel());
  EXPECT_EQ(world.clock().elapsed(), 0ns);
  EXPECT_EQ(world.agentCalls(), coreCalls({"status", "unregister", "status"}));
}

TEST_F(Registration, APlatformRefusalToUnregisterPassesUnchangedWithoutWaiting) {
  enableCore();
  FakeAgentBehaviour refusing;
  refusing.unregisterError = "Unregistration refused";
  world.setAgentBehaviour(world.corePlist(), refusing);
  try {
    controller->unregister(core, world.coreLabel());
    FAIL() << "the refusal was swallowed";
  } catch (const platform::ServiceManagementError& error) {
    EXPECT_STREQ(error.what(), "Unregistration refused");
  }
  // The error leaves before the first look at launchd, so a refused unregistration is reported at
  // once and not after a five-second wait.
  EXPECT_EQ(world.runs().size(), 0u);
}

// --- The wait that may be cancelled ---

TEST_F(Registration, TheCancellableWaitPollsForFiveSecondsThenLooksOnceMore) {
  // The second callback counts a look and then answers false through the comma operator, so the
  // wait has to run to its deadline.
  int unregistrations = 0;
  int looks = 0;
  EXPECT_EQ(refusal([&] {
              ServiceController::waitForServiceUnregistration(
                  [&] { ++unregistrations; }, [&] { return ++looks, false; }, world.clock());
            }),
            "System state did not settle after unregistering the background service.");
  EXPECT_EQ(unregistrations, 1);
  // At 0, 0.1 ... 5.0 s, then the last look.
  EXPECT_EQ(looks, 52);
  // The last look follows the one at 5.0 s without a pause, so the clock does not move. That makes
  // 52 looks here against 51 in waitUntilUnregistered, whose last look is itself the one at the
  // deadline.
  EXPECT_EQ(world.clock().elapsed(), 5s);
}

TEST_F(Registration, TheCancellableWaitEndsAsSoonAsItConverges) {
  int looks = 0;
  ServiceController::waitForServiceUnregistration([] {}, [&] { return ++looks == 4; },
                                                  world.clock());
  EXPECT_EQ(looks, 4);
  // Looks fall at 0, 0.1, 0.2 and 0.3 s. There is no pause before the first one and none after the
  // one that succeeds.
  EXPECT_EQ(world.clock().elapsed(), 300ms);
}

// The look would answer true, so a wait that swallowed the error would end as if the
// unregistration had worked.
TEST_F(Registration, AFailedUnregistrationIsThrownBeforeAnyLook) {
  int looks = 0;
  EXPECT_THROW(ServiceController::waitForServiceUnregistration(
                   [] { throw platform::ServiceManagementError("refused"); },
                   [&] { return ++looks, true; }, world.clock()),
               platform::ServiceManagementError);
  EXPECT_EQ(looks, 0);
}

// The third look, at 0.2 s, asks for the stop. The wait then ends without spending its next 100 ms
// and throws the cancellation, not the message about a state that did not settle, so callers can
// tell being stopped from running out of time.
TEST_F(Registration, AStoppedWaitThrowsTheCancellation) {
  std::stop_source stop;
  int looks = 0;
  EXPECT_THROW(ServiceController::waitForServiceUnregistration(
                   [] {},
                   [&] {
                     if (++looks == 3) stop.request_stop();
                     return false;
                   },
                   world.clock(), stop.get_token()),
               base::CancellationError);
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(world.clock().elapsed(), 200ms);
}

TEST_F(Registration, UnregisteringBeforeReregisteringWaitsForLaunchdAndTheStatus) {
  enableCore();
  world.setAgentBehaviour(world.corePlist(), unloadingAfter(1s));
  controller->unregisterBeforeReregister(core, world.coreLabel());
  EXPECT_EQ(world.clock().elapsed(), 1s);
  // The missing first "status" is the difference from unregister. The one at the end is read when
  // the label has gone at 1 s.
  EXPECT_EQ(world.agentCalls(), coreCalls({"unregister", "status"}));

  // It unregisters without asking first, so a gone agent is the platform's refusal.
  EXPECT_THROW(controller->unregisterBeforeReregister(core, world.coreLabel()),
               platform::ServiceManagementError);
}

// --- Re-registering ---

TEST_F(Registration, ReregisteringPicksTheDefinitionByLabel) {
  const std::string menuLogin = "app.tessel.test.menu-login";
  struct Case {
    std::string label;
    std::string plistOfService;
    std::string definitionChecked;
  };
  // The Core's label picks the Core's definition, while the tunnel's label and the login agent's
  // both pick the tunnel's. In the third case the agent acted on and the definition checked are
  // therefore different ones.
  const std::vector<Case> cases = {
      {world.coreLabel(), world.corePlist(), world.corePlist()},
      {world.tunnelLabel(), world.tunnelPlist(), world.tunnelPlist()},
      {menuLogin, menuLogin + ".plist", world.tunnelPlist()},
  };
  const fs::path definitions = world.paths().agentDefinitionsDirectory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeLaunchdWorld fresh;
    fresh.installAgentDefinitions();
    fresh.setAgentStatus(c.plistOfService, 1);
    fresh.runJob(c.label, 4100);
    auto service = makeServiceController(fresh.paths(), fresh.platform());
    auto agent = fresh.platform().serviceManagement->agent(c.plistOfService);

    service->reregister(agent, c.label, "Kestrel Tunnel");
    std::vector<FakeAgentCall> expected;
    // The first three calls belong to unregistering: the status before, the removal and the status
    // once the label has gone. The last three are an ordinary registration, which reads the status
    // afresh and checks it again afterwards.
    for (const char* operation : {"status", "unregister", "status", "status", "register",
                                  "status"}) {
      expected.push_back({operation, c.plistOfService});
    }
    EXPECT_EQ(fresh.agentCalls(), expected);
    EXPECT_EQ(fresh.agentStatus(c.plistOfService), 1);

    // Without the definition the label picks, re-registering stops after the unregistration.
    fs::remove(fresh.paths().agentDefinitionsDirectory() / c.definitionChecked);
    EXPECT_EQ(refusal([&] { service->reregister(agent, c.label, "Kestrel Tunnel"); }),
              "Kestrel.app is missing the background service definition for Kestrel Tunnel. "
              "Reinstall the application.");
    // The agent was enabled before this call. The definition is checked only after the
    // unregistration and nothing is rolled back, so a caller that catches the message is left with
    // an unregistered agent.
    EXPECT_EQ(fresh.agentStatus(c.plistOfService), 0);
  }
}

// --- launchctl ---

TEST_F(Registration, KickstartKillsOnlyWhenAsked) {
  enableCore();
  controller->kickstartRegisteredService(world.coreLabel(), "Kestrel Core", false);
  controller->kickstartRegisteredService(world.coreLabel(), "Kestrel Core", true);
  // The -k option makes launchd kill a running instance first, and it stands before the target.
  std::vector<std::vector<std::string>> expected = {{"kickstart", kCoreTarget},
                                                    {"kickstart", "-k", kCoreTarget}};
  EXPECT_EQ(launchctlArguments(), expected);
  for (const auto& run : world.runsOf(kLaunchctl)) EXPECT_EQ(run.timeoutSeconds, 10.0);
}

TEST_F(Registration, AFailedKickstartSaysWhatLaunchctlSaidOrNamesTheAction) {
  struct Case {
    ProcessExecution execution;
    std::string displayName;
    std::string message;
  };
  // launchctl's output is trimmed at both ends and inner line breaks stay. Output of nothing but
  // blanks counts as none and falls back to the display name. The exit code only tells that the
  // run failed and does not appear in the text: 113 with blanks gives the same form of message as
  // 1 with no output.
  const std::vector<Case> cases = {
      {{1, ""}, "Kestrel Core", "Kestrel Kestrel Core failed."},
      {{113, " \n\t\r\n"}, "Kestrel Tunnel", "Kestrel Kestrel Tunnel failed."},
      {{5, "\n  Could not kickstart service: 5: Input/output error\n\n"}, "Kestrel Core",
       "Could not kickstart service: 5: Input/output error"},
      {{3, "line one\nline two\n"}, "Kestrel Core", "line one\nline two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    world.scriptLaunchctl({"kickstart", "-k", kCoreTarget}, c.execution);
    EXPECT_EQ(refusal([&] {
                controller->kickstartRegisteredService(world.coreLabel(), c.displayName, true);
              }),
              c.message);
  }
  // An agent launchd does not know: launchd's own words.
  world.unloadJob(world.coreLabel());
  // The answers scripted above were for arguments with -k. Without it the faked launchd answers
  // from its own state, in which the job is now unloaded.
  EXPECT_EQ(refusal([&] {
              controller->kickstartRegisteredService(world.coreLabel(), "Kestrel Core", false);
            }),
            "Could not find service \"app.tessel.test.core-v2\" in domain for user gui: 501");
}

TEST_F(Registration, AKickstartThatCannotRunPassesTheErrorUnchanged) {
  // A launchctl that could not be started has no exit status or output to build a message from, so
  // the system error reaches the caller instead of a ValidationError.
  world.failLaunchctl(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  try {
    controller->kickstartRegisteredService(world.coreLabel(), "Kestrel Core", false);
    FAIL() << "nothing thrown";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  try {
    controller->kickstartRegisteredService(world.coreLabel(), "Kestrel Core", true);
    FAIL() << "nothing thrown";
  } catch (const std::system_error& error) {
    // The timeout can be caught as a std::system_error too, so one handler is enough for both
    // failures and the error code tells them apart.
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }
}

TEST(CommandError, TrimsBlanksAndLineBreaksOrNamesTheAction) {
  EXPECT_EQ(ServiceController::commandError("", "Kestrel Core"), "Kestrel Kestrel Core failed.");
  // Trimming goes beyond ASCII: the no-break space (U+00A0) and the line and paragraph separators
  // (U+2028, U+2029) are removed as well.
  EXPECT_EQ(ServiceController::commandError("\u00a0\u2028 \t", "Tunnel"), "Kestrel Tunnel failed.");
  EXPECT_EQ(ServiceController::commandError("\t denied \u2029", "Core"), "denied");
  // The output must not be treated as a format string, so percent signs come through as they are.
  EXPECT_EQ(ServiceController::commandError("%@ 100%", "Core"), "%@ 100%");
}

TEST_F(Registration, BootoutAndBootstrapRunLaunchdsVerbs) {
  enableCore();
  EXPECT_EQ(controller->bootout(world.coreLabel()).status, 0);
  EXPECT_FALSE(world.job(world.coreLabel()));
  // The job is already gone, and the non-zero status is handed back to the caller.
  // kickstartRegisteredService would turn such a result into a ValidationError.
  EXPECT_EQ(controller->bootout(world.coreLabel()).status, 3);

  const std::string definition =
      (world.paths().agentDefinitionsDirectory() / world.corePlist()).string();
  EXPECT_EQ(controller->bootstrap(definition).status, 0);
  EXPECT_TRUE(world.job(world.coreLabel()));

  std::vector<std::vector<std::string>> expected = {{"bootout", kCoreTarget},
                                                    {"bootout", kCoreTarget},
                                                    {"bootstrap", "gui/501", definition}};
  EXPECT_EQ(launchctlArguments(), expected);

  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  // These two throw only when launchctl itself could not be run to its end, as opposed to the
  // status 3 returned above.
  EXPECT_THROW(controller->bootout(world.coreLabel()), std::system_error);
  EXPECT_THROW(controller->bootstrap(definition), std::system_error);
}

TEST_F(Registration, LaunchdLoadedIsTheStatusOfPrint) {
  EXPECT_FALSE(controller->launchdLoaded(world.coreLabel()));
  // Loaded does not mean running: a stopped job is still known to launchd and counts as loaded.
  world.stopJob(world.coreLabel());
  EXPECT_TRUE(controller->launchdLoaded(world.coreLabel()));
  // The exit status decides and the output is ignored. A pid in the text of a failed print does
  // not count, while an empty text with status 0 does.
  world.scriptPrint(world.coreLabel(), ProcessExecution{1, "pid = 12\n"});
  EXPECT_FALSE(controller->launchdLoaded(world.coreLabel()));
  world.scriptPrint(world.coreLabel(), ProcessExecution{0, ""});
  EXPECT_TRUE(controller->launchdLoaded(world.coreLabel()));
  // launchdLoaded answers false to both errors, whereas bootout and bootstrap pass a timeout on to
  // their caller.
  for (auto failure : {std::make_exception_ptr(platform::ProcessExecutionTimeout()),
                       std::make_exception_ptr(std::system_error(EACCES, std::generic_category()))}) {
    world.failLaunchctl(failure);
    EXPECT_FALSE(controller->launchdLoaded(world.coreLabel()));
  }
}

// --- The logs folder ---

TEST_F(Registration, OpenLogsCreatesTheFolderAndShowsIt) {
  const fs::path logs = world.paths().logsDirectory();
  // If the folder were there already, the check after openLogs would not show that the call had
  // made it.
  ASSERT_FALSE(fs::exists(logs));
  controller->openLogs();
  EXPECT_TRUE(fs::is_directory(logs));
  controller->openLogs();
  // Both calls open the folder, so one that exists already is not taken as a failure.
  EXPECT_EQ(world.openedFolders(), (std::vector<fs::path>{logs, logs}));
}

TEST_F(Registration, OpenLogsShowsTheFolderEvenWhenItCannotBeMade) {
  const fs::path logs = world.paths().logsDirectory();
  // Only the folder above the parent is made, because the parent's own name has to stay free for
  // the regular file written next. With a file in that place the logs folder cannot be created.
  fs::create_directories(logs.parent_path().parent_path());
  std::ofstream(logs.parent_path()) << "not a folder";
  EXPECT_NO_THROW(controller->openLogs());
  // The failure to create the folder is swallowed, and the path is still handed over to be opened.
  EXPECT_EQ(world.openedFolders(), std::vector<fs::path>{logs});
}

}  // namespace
}  // namespace tessel::services
