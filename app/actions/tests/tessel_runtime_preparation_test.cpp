/*
 * Runs prepareRuntimeProductSurface against recording doubles and compares the result, the exact
 * order of calls, the recovery values saved, the model's recovery flag and the log. A
 * PreparationCase scripts the answers and holds what is expected. The step functions and
 * RecordingServices append to one shared list, so the order between the two is checked as well.
 * Expected lists are joined from named fragments, and a run that stops early lists fewer of them.
 */
#include "app/actions/tessel_runtime_preparation.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include "app/actions/tests/actions_test_support.h"
#include "base/testing/case_name.h"

namespace tessel::app {
namespace {

using enum TesselRuntimePreparation;
using Calls = std::vector<std::string>;

// How the doubles answer in one case; the defaults are a configured home whose every step works.
struct PreparationCase {
  const char* name;
  // What the update client's start-up work answers; none: it throws.
  std::optional<bool> updateFinishedStart = false;
  // Returned whatever variable is asked for. Of the values tried, the exact text "1" skips the
  // run, while "true", "01" and the empty text do not.
  std::optional<std::string> skipVariable = std::nullopt;
  // False ends the run as `ready` before makeServices is called.
  bool configured = true;
  // False leaves out the questions about tunnel mode and Core approval, which is why kWholeRun
  // contains neither.
  bool tunnelAgentEnabled = false;
  // The tunnel mode is named; none: it cannot be read.
  std::optional<bool> namedMode = true;
  // Asked only once the mode has answered named; false leaves the recovery unmarked.
  bool coreApproved = true;
  // What loading the pending recovery answers. When it is true, a named and approved tunnel must
  // not cause a second save.
  bool alreadyPending = false;
  // Ends the run as `failed` before the background services are reconciled.
  bool surfaceFails = false;
  // False makes sourceCommit answer none, which ends the run as `failed` before the surface is
  // prepared.
  bool recordReadable = true;
  // Ends the run as `failed`, and the skill migration is then not finalised.
  bool seedingFails = false;
  // Unlike a failed surface or seeding step, this leaves the result `ready` and adds a line to the
  // log.
  bool finalizeFails = false;

  // `ready` is also the result of runs that end early on purpose: the update client finished the
  // start, the skip variable is "1", or there is no configuration.
  TesselRuntimePreparation result = ready;
  // Compared in full and in order, so one extra, missing or swapped call fails the case.
  Calls calls = {};
  // The values saved as the pending Tunnel recovery.
  std::vector<bool> saved = {};
  bool pendingAfter = false;
  Calls log = {};
};

void PrintTo(const PreparationCase& given, std::ostream* out) { *out << given.name; }

// Doubles of the services and the steps, recording every call in one list.
class RecordingServices : public RuntimeProductServices {
 public:
  RecordingServices(const PreparationCase& given, Calls& calls) : given_(given), calls_(calls) {}

  base::Task<bool> tunnelAgentEnabled() override {
    return answer("tunnelAgentEnabled", given_.tunnelAgentEnabled);
  }
  // The call is recorded before the outcome is chosen, so a mode that cannot be read still shows
  // up in the list.
  base::Task<bool> tunnelModeIsNamed() override {
    calls_.push_back("tunnelModeIsNamed");
    return given_.namedMode ? testing::ready(*given_.namedMode) : unreadable();
  }
  base::Task<bool> coreWasApprovedForStartup() override {
    return answer("coreWasApprovedForStartup", given_.coreApproved);
  }
  // The constant true is the source of the 1 in the expected "prepareInstalledProductSurface 1
  // 0123abc".
  base::Task<bool> tunnelIsRunning() override { return answer("tunnelIsRunning", true); }
  base::Task<void> prepareInstalledProductSurface(bool tunnelWasOperational,
                                                  std::string sourceCommit) override {
    // std::to_string turns the flag into 1 or 0. Putting the arguments into the recorded text
    // checks them together with the order of calls.
    calls_.push_back("prepareInstalledProductSurface " + std::to_string(tunnelWasOperational) +
                     " " + sourceCommit);
    return outcome(given_.surfaceFails);
  }
  base::Task<void> reconcileBackgroundServicesOnLaunch() override {
    calls_.push_back("reconcileBackgroundServicesOnLaunch");
    return testing::done();
  }
  base::Task<void> finalizeSkillMigrationAfterHealthyService() override {
    calls_.push_back("finalizeSkillMigrationAfterHealthyService");
    return outcome(given_.finalizeFails);
  }

  // The co_return makes this a coroutine, so the exception is handed to the task instead of being
  // thrown straight out of the call. It is public and static because the fixture's seeding step
  // uses it without an instance.
  static base::Task<void> outcome(bool fails) {
    if (fails) throw std::runtime_error("step failed");
    co_return;
  }

 private:
  base::Task<bool> answer(const char* name, bool value) {
    calls_.push_back(name);
    return testing::ready(value);
  }
  // The co_return after the throw is never reached, but without it this would be a plain function
  // that throws inside tunnelModeIsNamed instead of handing the exception to the task.
  static base::Task<bool> unreadable() {
    throw std::runtime_error("tunnel mode unreadable");
    co_return false;
  }

  // Both are references, so the case and the list must outlive the services. The case is the
  // test's parameter and the list is a member of the fixture.
  const PreparationCase& given_;
  Calls& calls_;
};

// Takes the answer by value, so the coroutine works on its own copy. None becomes an exception,
// which the run must turn into `failed`.
base::Task<bool> updateStartup(std::optional<bool> answer) {
  if (!answer) throw std::runtime_error("update transaction broken");
  co_return *answer;
}

// Supplies the model and the step functions. GoogleTest builds a new fixture for each case, so
// both lists start empty.
class RuntimePreparation : public ModelTest,
                           public ::testing::WithParamInterface<PreparationCase> {
 protected:
  // Builds the step functions for one case. They capture the fixture and `given` without copying,
  // so the result may be used only while both are alive.
  RuntimePreparationSteps steps(const PreparationCase& given) {
    return {
        .prepareUpdateStartup =
            [this, &given] {
              calls.push_back("prepareUpdateStartup");
              return updateStartup(given.updateFinishedStart);
            },
        .environmentValue =
            [this, &given](const char* name) {
              // The name is recorded along with the call, so the expected lists also pin which
              // variable is read.
              calls.push_back(std::string("environmentValue ") + name);
              return given.skipVariable;
            },
        .coreConfigurationExists =
            [this, &given] {
              calls.push_back("coreConfigurationExists");
              return given.configured;
            },
        .makeServices =
            [this, &given]() -> std::unique_ptr<RuntimeProductServices> {
              calls.push_back("makeServices");
              // The services append to the fixture's own list, which is what places their calls
              // between those of the steps.
              return std::make_unique<RecordingServices>(given, calls);
            },
        .sourceCommit =
            [this, &given]() -> std::optional<std::string> {
              calls.push_back("sourceCommit");
              // The call is already recorded at this point, so the unreadable record case ends its
              // list with "sourceCommit".
              if (!given.recordReadable) return std::nullopt;
              return "0123abc";
            },
        .initializeCodingAgentDefaults =
            [this, &given] {
              calls.push_back("initializeCodingAgentDefaults");
              return RecordingServices::outcome(given.seedingFails);
            },
        .log = [this](std::string_view line) { log.emplace_back(line); },
    };
  }

  Calls calls;
  Calls log;
};

TEST_P(RuntimePreparation, RunsItsStepsInOrderAndEndsAsTheyDo) {
  const PreparationCase& given = GetParam();
  std::vector<bool> saved;
  // Both answers are set before makeModel, so the model meets them from its first call on.
  fake.answers.loadPendingTunnelRecovery = [&] { return given.alreadyPending; };
  fake.answers.savePendingTunnelRecovery = [&](bool value) { saved.push_back(value); };
  makeModel();

  // The temporary steps live until this whole expression ends, so they outlast the run.
  TesselRuntimePreparation result = run(prepareRuntimeProductSurface(steps(given), &model()));

  EXPECT_EQ(result, given.result);
  EXPECT_EQ(calls, given.calls);
  // A list and not a flag: {true} proves exactly one save, and the already pending case expects an
  // empty list although its flag ends up true.
  EXPECT_EQ(saved, given.saved);
  EXPECT_EQ(model().pendingTunnelRecovery(), given.pendingAfter);
  EXPECT_EQ(log, given.log);
}

// The calls of a run that gets as far as having services. makeServices comes last because no
// services are built without a configuration.
const Calls kUpToConfiguration = {
    "prepareUpdateStartup",
    "environmentValue TESSEL_SKIP_RUNTIME_PRODUCT_SURFACE_UPGRADE",
    "coreConfigurationExists",
    "makeServices",
};
// The answers of the first two calls are the arguments recorded in the third.
const Calls kSurface = {"tunnelIsRunning", "sourceCommit",
                        "prepareInstalledProductSurface 1 0123abc"};
// When seeding throws, the last of these is missing from the expected list; when finalisation
// throws, all three are there.
const Calls kAfterSurface = {"reconcileBackgroundServicesOnLaunch",
                             "initializeCodingAgentDefaults",
                             "finalizeSkillMigrationAfterHealthyService"};
// Each question is asked only if the one before answered true: a quick tunnel stops after the
// second, a disabled tunnel agent after the first.
const Calls kNamedApproved = {"tunnelAgentEnabled", "tunnelModeIsNamed",
                              "coreWasApprovedForStartup"};
// Built at start-up from the lists above. Initialisation within one source file follows the order
// of definition, so the fragments must stay above this line.
const Calls kWholeRun = joined({kUpToConfiguration, {"tunnelAgentEnabled"}, kSurface,
                                kAfterSurface});
// Also the beginning of the run without a configuration, which adds just the existence check.
const Calls kSkipChecked = {"prepareUpdateStartup",
                            "environmentValue TESSEL_SKIP_RUNTIME_PRODUCT_SURFACE_UPGRADE"};
const Calls kSkillLine = {"Tessel Skill migration remains pending after startup."};

// Fields a row does not name keep their defaults, so a row states only how it departs from a good
// run. Failures come in two kinds. A broken update client, deployment record, surface upgrade or
// seeding step gives `failed`, and the later calls are absent. An unreadable tunnel mode or a
// failed skill finalisation still gives `ready`.
INSTANTIATE_TEST_SUITE_P(
    Steps, RuntimePreparation,
    ::testing::Values(
        PreparationCase{.name = "every step works", .calls = kWholeRun},
        PreparationCase{.name = "update client finished the start",
                        .updateFinishedStart = true,
                        .calls = {"prepareUpdateStartup"}},
        PreparationCase{.name = "update client throws",
                        .updateFinishedStart = std::nullopt,
                        .result = failed,
                        .calls = {"prepareUpdateStartup"}},
        PreparationCase{.name = "skip variable 1", .skipVariable = "1", .calls = kSkipChecked},
        PreparationCase{.name = "skip variable true", .skipVariable = "true", .calls = kWholeRun},
        PreparationCase{.name = "skip variable 01", .skipVariable = "01", .calls = kWholeRun},
        PreparationCase{.name = "skip variable empty", .skipVariable = "", .calls = kWholeRun},
        PreparationCase{.name = "no kestrel env builds no services",
                        .configured = false,
                        .calls = joined({kSkipChecked, {"coreConfigurationExists"}})},
        PreparationCase{.name = "named tunnel marks recovery once",
                        .tunnelAgentEnabled = true,
                        .calls = joined({kUpToConfiguration, kNamedApproved, kSurface,
                                         kAfterSurface}),
                        .saved = {true},
                        .pendingAfter = true},
        PreparationCase{.name = "recovery already pending saves nothing",
                        .tunnelAgentEnabled = true,
                        .alreadyPending = true,
                        .calls = joined({kUpToConfiguration, kNamedApproved, kSurface,
                                         kAfterSurface}),
                        .pendingAfter = true},
        PreparationCase{.name = "quick tunnel marks nothing",
                        .tunnelAgentEnabled = true,
                        .namedMode = false,
                        .calls = joined({kUpToConfiguration,
                                         {"tunnelAgentEnabled", "tunnelModeIsNamed"}, kSurface,
                                         kAfterSurface})},
        PreparationCase{.name = "core not approved marks nothing",
                        .tunnelAgentEnabled = true,
                        .coreApproved = false,
                        .calls = joined({kUpToConfiguration, kNamedApproved, kSurface,
                                         kAfterSurface})},
        PreparationCase{.name = "unreadable tunnel mode goes on",
                        .tunnelAgentEnabled = true,
                        .namedMode = std::nullopt,
                        .calls = joined({kUpToConfiguration,
                                         {"tunnelAgentEnabled", "tunnelModeIsNamed"}, kSurface,
                                         kAfterSurface})},
        PreparationCase{.name = "surface upgrade throws",
                        .surfaceFails = true,
                        .result = failed,
                        .calls = joined({kUpToConfiguration, {"tunnelAgentEnabled"}, kSurface})},
        PreparationCase{.name = "unreadable deployment record",
                        .recordReadable = false,
                        .result = failed,
                        .calls = joined({kUpToConfiguration,
                                         {"tunnelAgentEnabled", "tunnelIsRunning",
                                          "sourceCommit"}})},
        PreparationCase{.name = "seeding throws",
                        .seedingFails = true,
                        .result = failed,
                        .calls = joined({kUpToConfiguration, {"tunnelAgentEnabled"}, kSurface,
                                         {"reconcileBackgroundServicesOnLaunch",
                                          "initializeCodingAgentDefaults"}})},
        PreparationCase{.name = "skill migration finalisation throws",
                        .finalizeFails = true,
                        .calls = kWholeRun,
                        .log = kSkillLine}),
    tessel::testing::NamedCase{});

}  // namespace
}  // namespace tessel::app
