/*
 * Checks how the controller questions the Core's command line and what it makes of the replies.
 * Two parameterised suites feed raw text straight to the decoders. The fixture tests instead put a
 * scripted runner under a real controller, queue one reply per question, and compare the decoded
 * result or the recorded command. A reply has to be queued before its question is asked, because
 * the controller runs the command during the call.
 */
#include "services/core_command_probes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process_runner.h"
#include "services/service_controller.h"

namespace tessel::services {
namespace {

// --- Decoding ---

struct ServiceStatusCase {
  std::string name;
  std::string text;
  // Empty means that the text must be refused, which is a different outcome from a decoded false.
  std::optional<bool> expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case name in its
// messages instead of a dump of the struct.
void PrintTo(const ServiceStatusCase& c, std::ostream* out) { *out << c.name; }

class ServiceStatusDecoding : public ::testing::TestWithParam<ServiceStatusCase> {};

TEST_P(ServiceStatusDecoding, ReadsOnlyTheRelayFlag) {
  const ServiceStatusCase& c = GetParam();
  std::optional<DesktopServiceStatusPayload> payload = DesktopServiceStatusPayload::decode(c.text);
  // This tests whether a value is expected at all, not the value itself: a case expecting false
  // goes to the other branch.
  if (!c.expected) {
    EXPECT_FALSE(payload.has_value());
  } else {
    // The assertion leaves the test here when nothing was decoded, so the next line never
    // dereferences an empty optional.
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->orrinConnected, *c.expected);
  }
}

// The refused cases fix how strict the decoder is: neither 1 nor "true" passes for a boolean, and
// a warning line before or after the object spoils the whole text, although plain white space
// around it does not. The last argument turns the case name into part of the test name, so names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStatusDecoding,
    ::testing::Values(
        ServiceStatusCase{"Connected", R"({"orrin_connected": true})", true},
        ServiceStatusCase{"ExtraKeysIgnored",
                          R"({"state":"running","orrin_connected":false,"pid":12})", false},
        ServiceStatusCase{"SurroundingWhiteSpace", "\n  {\"orrin_connected\": true}\n", true},
        ServiceStatusCase{"Missing", R"({"state":"running"})", std::nullopt},
        ServiceStatusCase{"StringForABoolean", R"({"orrin_connected":"true"})", std::nullopt},
        ServiceStatusCase{"NumberForABoolean", R"({"orrin_connected":1})", std::nullopt},
        ServiceStatusCase{"Null", R"({"orrin_connected":null})", std::nullopt},
        ServiceStatusCase{"NotAnObject", "[true]", std::nullopt},
        ServiceStatusCase{"WarningBefore", "warning: slow disk\n{\"orrin_connected\":true}",
                          std::nullopt},
        ServiceStatusCase{"WarningAfter", "{\"orrin_connected\":true}\nwarning: slow disk\n",
                          std::nullopt},
        ServiceStatusCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<ServiceStatusCase>& info) { return info.param.name; });

struct ComponentCase {
  std::string name;
  std::string text;
  std::optional<CloudflaredComponentStatus> expected;
};

void PrintTo(const ComponentCase& c, std::ostream* out) { *out << c.name; }

class ComponentStatusDecoding : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(ComponentStatusDecoding, ReadsTheComponentObject) {
  const ComponentCase& c = GetParam();
  // Both sides are optionals, and two empty ones compare equal, so this single check covers
  // accepted and refused texts alike.
  EXPECT_EQ(CloudflaredComponentStatus::decode(c.text), c.expected);
}

// For version and detail, an absent key and a null give the same empty member. A wrong type is not
// treated as absent: the number 2024 as version refuses the whole object, even though its other
// keys are valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComponentStatusDecoding,
    ::testing::Values(
        ComponentCase{"Full",
                      R"({"state":"ready","installed":true,"ready":true,"version":"2024.8.2",)"
                      R"("detail":"bundled"})",
                      CloudflaredComponentStatus{"ready", true, true, "2024.8.2", "bundled"}},
        ComponentCase{"WithoutOptionalKeys",
                      R"({"state":"missing","installed":false,"ready":false})",
                      CloudflaredComponentStatus{"missing", false, false, std::nullopt,
                                                 std::nullopt}},
        ComponentCase{"NullVersionAndDetail",
                      R"({"state":"ready","installed":true,"ready":true,"version":null,)"
                      R"("detail":null})",
                      CloudflaredComponentStatus{"ready", true, true, std::nullopt,
                                                 std::nullopt}},
        ComponentCase{"ExtraKeysIgnored",
                      R"({"state":"ready","installed":true,"ready":false,"path":"/x","n":3})",
                      CloudflaredComponentStatus{"ready", true, false, std::nullopt,
                                                 std::nullopt}},
        ComponentCase{"StringForABoolean",
                      R"({"state":"ready","installed":"true","ready":true})", std::nullopt},
        ComponentCase{"NumberForTheVersion",
                      R"({"state":"ready","installed":true,"ready":true,"version":2024})",
                      std::nullopt},
        ComponentCase{"MissingState", R"({"installed":true,"ready":true})", std::nullopt},
        ComponentCase{"MissingReady", R"({"state":"ready","installed":true})", std::nullopt},
        ComponentCase{"WarningNextToIt",
                      "{\"state\":\"ready\",\"installed\":true,\"ready\":true}\n"
                      "WARN cloudflared update available\n",
                      std::nullopt}),
    [](const ::testing::TestParamInfo<ComponentCase>& info) { return info.param.name; });

TEST(CloudflaredComponentStatus, TheFailureValueIsBroken) {
  CloudflaredComponentStatus broken = CloudflaredComponentStatus::broken();
  EXPECT_EQ(broken, (CloudflaredComponentStatus{"broken", false, false, std::nullopt,
                                                std::nullopt}));
  // Shows that equality looks at the version too; if it did not, the check above would prove less
  // than it seems to.
  EXPECT_NE(broken, (CloudflaredComponentStatus{"broken", false, false, "1", std::nullopt}));
}

// --- Runs of the Core's command line ---

class CoreCommands : public ::testing::Test {
 protected:
  // The member initialisers below have already run when this body starts, so paths and runner
  // exist. The fixture keeps its own pointer to the runner it puts in the platform, which lets a
  // test script and inspect the very object the controller calls.
  CoreCommands() {
    ServicePlatform platform;
    platform.processRunner = runner;
    controller = makeServiceController(paths, platform);
  }

  // Written out by hand rather than taken from the paths object, so the expected commands do not
  // depend on the code that builds the real ones.
  std::map<std::string, std::string> runtimeVariables() const {
    return {{"KESTREL_DEFAULT_DIR", "/home/me/Tessel Test"},
            {"KESTREL_HOME", "/home/me/.tessel-test"}};
  }

  const config::AppPaths paths{"/home/me", "/home/me/Applications/Tessel Test.app",
                               config::DesktopProductIdentity::test()};
  std::shared_ptr<platform::ScriptedProcessRunner> runner =
      std::make_shared<platform::ScriptedProcessRunner>();
  std::shared_ptr<ServiceController> controller;
};

TEST_F(CoreCommands, RelayQuestionRunsTheCoreWithTheRuntimeRootAndVariables) {
  // Checked first, and fatally, so that a wrong environment is reported as such and not as a wrong
  // command further down.
  ASSERT_EQ(paths.runtimeDirectoryEnvironment(), runtimeVariables());
  runner->enqueue(platform::ProcessExecution{0, R"({"orrin_connected":true,"extra":1})"});

  EXPECT_TRUE(controller->fetchOrrinConnected());

  // Comparing the complete list also proves that one question causes exactly one run.
  std::vector<platform::ProcessRunnerCall> expected = {
      {"/home/me/Applications/Tessel Test.app/Contents/Helpers/kestrel",
       {"service", "status", "--runtime-root",
        "/home/me/Library/Application Support/Tessel Test"},
       runtimeVariables(),
       10.0}};
  EXPECT_EQ(runner->calls(), expected);
}

TEST_F(CoreCommands, ComponentQuestionRunsTheCoreWithItsSixArguments) {
  runner->enqueue(platform::ProcessExecution{
      0, R"({"state":"ready","installed":true,"ready":true,"version":null})"});

  EXPECT_EQ(controller->cloudflaredComponentStatus(),
            (CloudflaredComponentStatus{"ready", true, true, std::nullopt, std::nullopt}));

  // The arguments are compared in order, so moving --json in front of --runtime-root would fail
  // here.
  std::vector<platform::ProcessRunnerCall> expected = {
      {"/home/me/Applications/Tessel Test.app/Contents/Helpers/kestrel",
       {"component", "status", "cloudflared", "--runtime-root",
        "/home/me/Library/Application Support/Tessel Test", "--json"},
       runtimeVariables(),
       10.0}};
  EXPECT_EQ(runner->calls(), expected);
}

TEST_F(CoreCommands, EveryFailedRunIsNotConnectedAndBroken) {
  const std::string validStatus = R"({"orrin_connected":true})";
  const std::string validComponent = R"({"state":"ready","installed":true,"ready":true})";
  struct Failure {
    std::string name;
    // Queues one failing reply. It is given the output that would be valid for the question about
    // to be asked, so a case can leave the text intact and let only the failure differ.
    std::function<void(const std::string& validOutput)> script;
  };
  // In the first case the output is perfectly valid, so the exit code 1 alone has to decide.
  const std::vector<Failure> failures = {
      {"ExitOneWithValidJson",
       [&](const std::string& valid) { runner->enqueue(platform::ProcessExecution{1, valid}); }},
      {"StandardErrorNoise",
       [&](const std::string& valid) {
         // The run itself succeeds here, but the note line in front of the object means the text
         // as a whole is no longer JSON.
         runner->enqueue(platform::ProcessExecution{0, "note: migrating state\n" + valid});
       }},
      {"NotUtf8",  // the runner hands invalid UTF-8 on as an empty text
       [&](const std::string&) { runner->enqueue(platform::ProcessExecution{0, ""}); }},
      {"MissingExecutable",
       [&](const std::string&) {
         // The runner is given an exception in place of a result; the controller has to turn it
         // into an ordinary answer instead of letting it reach the caller.
         runner->enqueue(
             std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
       }},
      {"TimedOut",
       [&](const std::string&) {
         runner->enqueue(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
       }},
  };
  // Each failure is queued twice, once for each question, because a question uses up one reply:
  // five failures make ten runs.
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    failure.script(validStatus);
    EXPECT_FALSE(controller->fetchOrrinConnected());
    failure.script(validComponent);
    EXPECT_EQ(controller->cloudflaredComponentStatus(), CloudflaredComponentStatus::broken());
  }
  // A leftover reply would mean that some question never ran the Core, and that later cases were
  // answered with the wrong reply.
  EXPECT_EQ(runner->pendingAnswers(), 0u);
}

}  // namespace
}  // namespace tessel::services
