// The stand-in app: what the real app does at its first start after an update (bring the
// services back, acknowledge the transaction, wait for its end), with knobs for the faults the
// real app cannot fake. It then stays until SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "base/json.h"
#include "config/agent_labels.h"
#include "config/app_paths.h"
#include "internal/updateengine/store.h"
#include "platform/home_folder.h"
#include "platform/main_bundle.h"
#include "platform/service_management.h"
#include "platform/system_log.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-app/app_knobs.h"
#include "standins/tessel-app/app_services.h"
#include "standins/tessel-app/handoff_file.h"
#include "standins/tessel-app/recovery_start.h"

namespace {

using namespace tessel;
using namespace std::chrono_literals;

// How long the services get to come up before the app writes what it has.
constexpr auto kServiceWait = 30s;
// How often the journal is read while the transaction runs.
constexpr auto kJournalPoll = 100ms;

// Ends the app at once wherever it is, also while it waits for a service or a recovery: a quit
// request is never held up (a recovery still running is left to end on its own).
void onTermination(int) { ::_exit(0); }

void say(const std::string& line) { std::cerr << "tessel-app: " << line << std::endl; }

standins::AppKnobs knobsOf(const std::filesystem::path& bundle) {
  auto text = standins::readStateFile(bundle / "Contents" / "Resources" / "standin.json");
  if (!text) return {};
  try {
    return standins::appKnobs(base::objectMember(base::parseJson(*text), "app").value_or(base::Json::object()));
  } catch (const base::JsonError&) {
    return {};
  }
}

// The journal as it is now; none when it is missing or unreadable.
std::optional<updateengine::Transaction> readJournal(const config::AppPaths& paths) {
  try {
    return updateengine::NewStore(paths.applicationSupportDirectory().string()).ReadTransaction();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The journal of a macOS transaction that has not ended; none when there is none.
std::optional<updateengine::Transaction> openTransaction(const config::AppPaths& paths) {
  auto journal = readJournal(paths);
  if (!journal || !journal->macOS || updateengine::isTerminalState(journal->state)) return std::nullopt;
  return journal;
}

// Brings the services the freeze record names back, as the app's first start does.
standins::HandoffFacts restartServices(const config::AppPaths& paths, const standins::AppKnobs& knobs) {
  standins::HandoffFacts facts;
  facts.coreRegistration = facts.tunnelRegistration = "not_registered";
  const auto use = standins::readServiceUse(paths);
  const auto labels = config::AgentLabels::forNamespace(paths.productIdentity.productNamespace);
  platform::LaunchdServiceManagement management(paths.appBundle, platform::LaunchdClientOptions::live(),
                                                std::make_shared<platform::CapturingSystemLog>());
  try {
    if (use.coreEnabled) {
      facts.coreRegistration = standins::registerAgent(management, labels.core);
      if (!standins::waitForCoreHealth(paths, kServiceWait)) say("the Core did not answer /healthz");
      facts.corePid = standins::launchdPid(labels.core);
    }
    if (use.tunnelEnabled || knobs.startTunnel) {
      facts.tunnelRegistration = standins::registerAgent(management, labels.tunnel);
      facts.tunnelPid = standins::waitForLaunchdPid(labels.tunnel, kServiceWait);
    }
  } catch (const std::exception& error) {
    say("services: " + std::string(error.what()));
  }
  return facts;
}

void acknowledge(const config::AppPaths& paths, const updateengine::Transaction& journal,
                 standins::HandoffFacts facts, const standins::AppKnobs& knobs) {
  const base::Json info = platform::makeBundleAt(paths.appBundle)->infoDictionary();
  facts.transactionID = journal.transactionID;
  facts.version = base::stringMember(info, "CFBundleShortVersionString").value_or("");
  facts.commit = base::stringMember(info, "TesselSourceCommit").value_or("");
  facts.productNamespace = paths.productIdentity.productNamespace;
  std::this_thread::sleep_for(std::chrono::milliseconds(knobs.handoffDelayMilliseconds));
  try {
    standins::writeHandoff(journal.macOS->handoffPath, facts, knobs);
  } catch (const std::exception& error) {
    say("hand-off: " + std::string(error.what()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  standins::recordCall("tessel-app", arguments);
  auto bundle = platform::makeLiveMainBundle();
  if (!bundle->bundlePath()) {
    say("not inside an app bundle");
    return 64;
  }
  const auto identity = config::DesktopProductIdentity::requireForBundle(bundle->bundleIdentifier(), arguments);
  const config::AppPaths paths{platform::homeFolder(), *bundle->bundlePath(), identity};
  const standins::AppKnobs knobs = knobsOf(paths.appBundle);
  ::signal(SIGTERM, knobs.ignoreTermination ? SIG_IGN : onTermination);
  ::signal(SIGINT, onTermination);

  std::optional<updateengine::Transaction> journal = openTransaction(paths);
  if (journal && knobs.recoverAtStart) {
    // As the app's first start, nothing else is done until the recovery has ended; the arbiter
    // may stop this very app on the way.
    auto ended = standins::startRecovery(journal->macOS->sourceArbiterPath, paths.applicationSupportDirectory(),
                                         journal->transactionID);
    while (!*ended) std::this_thread::sleep_for(kJournalPoll);
    journal = openTransaction(paths);
  }
  standins::HandoffFacts facts = restartServices(paths, knobs);
  if (journal) {
    acknowledge(paths, *journal, facts, knobs);
    while (openTransaction(paths)) std::this_thread::sleep_for(kJournalPoll);
  }
  // Lives until SIGTERM (onTermination).
  for (;;) ::pause();
}
