#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/coding-agent-defaults/coding_agent_defaults.h"
#include "app/live/live_objects.h"
#include "app/live/live_update_settings.h"
#include "base/paths.h"
#include "coding-agents/coding_agent_client.h"
#include "config/deployment_metadata.h"
#include "config/private_files.h"
#include "platform/user_defaults.h"
#include "update/app_update.h"
#include "update/transaction_journal.h"
#include "update/update_outcome.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;

// The user defaults the model keeps through its entries.
constexpr const char* kDismissedUpdateGuidanceKey = "app.tessel.dismissedUpdateGuidance";
constexpr const char* kAccessibilityRefreshPendingKey = "backgroundAccessibilityRefreshPending";
constexpr const char* kPendingTunnelRecoveryKey = "app.tessel.pendingTunnelRecovery";

// The status of each profile in turn, so that at most one helper runs at a time.
base::Task<std::vector<coding_agents::TesselCodingAgentStatus>> codingAgentStatuses(
    coding_agents::TesselCodingAgentClient client) {
  std::vector<coding_agents::TesselCodingAgentStatus> statuses;
  coding_agents::TesselCodingAgentStatus codex = co_await client.status("codex");
  statuses.push_back(std::move(codex));
  coding_agents::TesselCodingAgentStatus claude = co_await client.status("claude");
  statuses.push_back(std::move(claude));
  co_return statuses;
}

std::optional<update::TesselUpdateOutcome> loadUpdateOutcome(const config::AppPaths& paths,
                                                             const platform::MainBundle& bundle) {
  fs::path journal = update::DesktopUpdateTransactionRecovery::journalPath(paths);
  if (!base::somethingAt(journal)) return std::nullopt;
  std::string bytes = config::TesselPrivateFiles::readPrivate(journal);
  config::TesselDeploymentMetadata metadata =
      config::TesselDeploymentMetadata::parse(bundle.infoDictionary());
  return update::TesselUpdateOutcome::parse(
      bytes, metadata, paths.appBundle, [](const fs::path& path) { return base::somethingAt(path); });
}

// The update reads the stop token of the task that awaits it, the one `stop` comes from.
base::Task<bool> performUpdate(config::AppPaths paths, TesselUpdateProgressHandler progress,
                               update::UpdateSettings settings) {
  base::Task<bool> update = update::TesselAppUpdate::apply(paths, progress, settings);
  bool applied = co_await std::move(update);
  co_return applied;
}

}  // namespace

void addStateEntries(TesselSystemDependencies& record, std::shared_ptr<const LiveObjects> live) {
  config::AppPaths paths = live->paths;
  record.loadCodingAgentPreferences = [paths] { return codingAgentPreferences(paths); };
  record.loadCodingAgentStatuses = [helper = paths.codingAgentHelperExecutable()] {
    return codingAgentStatuses(coding_agents::TesselCodingAgentClient{helper, {}});
  };
  record.loadUpdateOutcome = [paths, bundle = live->environment.mainBundle] {
    return loadUpdateOutcome(paths, *bundle);
  };
  record.performUpdate = [paths, settings = liveAppUpdateSettings(live->environment)](
                             TesselUpdateProgressHandler progress, std::stop_token) {
    return performUpdate(paths, std::move(progress), settings);
  };

  std::shared_ptr<platform::UserDefaults> defaults = live->environment.defaults;
  record.loadDismissedUpdateGuidance = [defaults] {
    return defaults->stringValue(kDismissedUpdateGuidanceKey);
  };
  record.saveDismissedUpdateGuidance = [defaults](std::string transactionID) {
    defaults->setValue(kDismissedUpdateGuidanceKey, std::move(transactionID));
  };
  record.loadAccessibilityRefreshPending = [defaults] {
    return defaults->boolValue(kAccessibilityRefreshPendingKey).value_or(false);
  };
  record.saveAccessibilityRefreshPending = [defaults](bool pending) {
    defaults->setValue(kAccessibilityRefreshPendingKey, pending);
  };
  record.loadPendingTunnelRecovery = [defaults] {
    return defaults->boolValue(kPendingTunnelRecoveryKey).value_or(false);
  };
  record.savePendingTunnelRecovery = [defaults](bool pending) {
    defaults->setValue(kPendingTunnelRecoveryKey, pending);
  };
}

}  // namespace tessel::app
