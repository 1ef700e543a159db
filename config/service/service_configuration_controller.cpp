/*
 * Rewrites kestrel.env and restarts the Core, putting the old bytes back when the new ones do not
 * let it start. Each public change runs in a lifecycle transaction that reads the file once and
 * ends in rewriteWithinLifecycle; the coding-agent path validates between the two, and the browser
 * path goes through apply. The bytes read at the start are both the base of the rewrite and the
 * backup for the rollback, so they must be passed on unchanged. Refusals leave as ValidationError
 * with a localized message.
 */
#include "config/service/service_configuration_controller.h"

#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "base/text.h"
#include "coding-agents/records/profile_configuration.h"
#include "config/agent_labels.h"
#include "config/error_description.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/validation_error.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

using Updates = std::map<std::string, std::string>;

// The older keys that describe one coding agent without a profile list.
constexpr std::string_view kSingleAgentKeys[] = {kKestrelACPAgentKey, kKestrelACPCommandKey,
                                                 kKestrelACPArgsJSONKey,
                                                 kKestrelACPEnvFromEnvJSONKey};

// The text is translated first and the arguments are filled in afterwards, so they land in the
// translated sentence. Because it never returns, callers may use a checked optional right after
// it.
[[noreturn]] void refuse(std::string_view message, std::vector<FormatArgument> arguments = {}) {
  throw ValidationError(formatMessage(L10n::text(message), arguments));
}

bool hasKey(const Updates& values, std::string_view key) {
  return values.contains(std::string(key));
}

// A stored `KEY=` counts as not assigned, in line with parseMCPAppsMode, which also ignores a
// blank mode.
bool assignsNonBlank(const Updates& values, std::string_view key) {
  auto it = values.find(std::string(key));
  return it != values.end() && !base::trimBlanksAndLineBreaks(it->second).empty();
}

// Every write removes the older keys, yet two of the values read from them must survive: the
// MCP apps mode that KESTREL_MCP_APPS_ENABLED gave, and the profile the single-agent keys built.
// They are written under the current keys unless the stored text already holds them there or
// the change sets them itself.
Updates preservedLegacyValues(const std::string& stored, const Updates& updates) {
  std::optional<ServiceConfiguration> configuration = ServiceConfiguration::fromText(stored);
  // A stored text that gives no configuration does not stop the rewrite. With `KESTREL_PORT=0` in
  // the file, a change that sets a valid port still goes through, with its own values only.
  if (!configuration) return {};
  Updates values = ManagedEnvironment::parseValues(stored);
  Updates preserved;
  // A key in `updates` wins even when its new value is empty. Otherwise
  // `KESTREL_MCP_APPS_ENABLED=false` is kept as mode "off", and a file with neither key gets
  // "full" written out.
  if (!hasKey(updates, kKestrelMCPAppsModeKey) &&
      !assignsNonBlank(values, kKestrelMCPAppsModeKey)) {
    preserved[std::string(kKestrelMCPAppsModeKey)] =
        std::string(rawValue(configuration->mcpAppsMode));
  }
  bool singleAgent = false;
  // One of the four keys is enough. With none of them the profile in `configuration` is merely the
  // built-in default, and it is not written into the file.
  for (std::string_view key : kSingleAgentKeys) singleAgent = singleAgent || hasKey(values, key);
  if (singleAgent && !assignsNonBlank(values, kKestrelACPProfilesJSONKey)) {
    if (!hasKey(updates, kKestrelACPProfilesJSONKey)) {
      preserved[std::string(kKestrelACPProfilesJSONKey)] =
          coding_agents::ACPDesktopConfiguration::encodeProfiles(configuration->acpProfiles);
    }
    if (!hasKey(updates, kKestrelACPDefaultProfileKey)) {
      preserved[std::string(kKestrelACPDefaultProfileKey)] = configuration->acpDefaultProfile;
    }
  }
  return preserved;
}

}  // namespace

PrivateConfigurationFileAccess PrivateConfigurationFileAccess::live() {
  return {readPrivateRegularFile, writePrivateAtomically};
}

ServiceConfigurationController::ServiceConfigurationController(
    std::shared_ptr<ConfigurationServices> service,
    std::shared_ptr<const coding_agents::AdapterResolver> adapterResolver,
    std::filesystem::path home, std::map<std::string, std::string> environment,
    BrowserDetector detectBrowser, PrivateConfigurationFileAccess files)
    : service_(std::move(service)),
      adapterResolver_(std::move(adapterResolver)),
      home_(std::move(home)),
      environment_(std::move(environment)),
      detectBrowser_(std::move(detectBrowser)),
      files_(std::move(files)) {}

void ServiceConfigurationController::applyOwnedCodingAgents(const Updates& updates) {
  static const std::set<std::string> kCodingAgentKeys = {std::string(kKestrelACPEnabledKey),
                                                         std::string(kKestrelACPProfilesJSONKey),
                                                         std::string(kKestrelACPDefaultProfileKey)};
  std::set<std::string> keys;
  for (const auto& [key, value] : updates) keys.insert(key);
  // Comparing whole sets refuses missing and extra keys alike, and the at() calls in
  // validateCodingAgents depend on it.
  if (keys != kCodingAgentKeys) refuse(kUnableToReadCodingAgentConfiguration);

  // The stored settings are checked inside the same operation that rewrites them, from the very
  // bytes that are rewritten, so no other change can slip in between.
  service_->withLifecycleTransaction([&](ConfigurationServices::LifecycleTransaction& transaction) {
    std::filesystem::path file = service_->paths().configurationFile();
    std::string stored;
    try {
      stored = files_.read(file);
    } catch (const ValidationError&) {
      throw;
    } catch (const std::exception&) {
      // A file that cannot be read at all (missing, unreadable, oversized) holds no
      // configuration; the guard's own refusals above keep their messages.
      refuse(kUnableToReadCodingAgentConfiguration);
    }
    validateCodingAgents(stored, updates);
    rewriteWithinLifecycle(stored, updates, transaction);
  });
}

void ServiceConfigurationController::applyOwnedBrowserAutomation(bool enabled) {
  // Detection runs only when turning on, so automation can be switched off on a machine without a
  // browser. It comes before the transaction, so a refusal touches nothing.
  if (enabled && !detectBrowser_()) refuse(kNoSupportedBrowserDetected);
  // All four keys change in one rewrite, so the Core is not started with the new switch beside an
  // old CDP address.
  apply({
      {std::string(kKestrelBrowserEnabledKey), enabled ? "true" : "false"},
      {std::string(kKestrelBrowserExecutablePathKey), ""},
      {std::string(kKestrelBrowserCDPURLKey), ""},
      {std::string(kKestrelBrowserReuseExistingCDPKey), "false"},
  });
}

void ServiceConfigurationController::apply(const Updates& updates) {
  service_->withLifecycleTransaction([&](ConfigurationServices::LifecycleTransaction& transaction) {
    applyWithinLifecycle(updates, transaction);
  });
}

void ServiceConfigurationController::applyWithinLifecycle(
    const Updates& updates, ConfigurationServices::LifecycleTransaction& transaction) {
  std::filesystem::path file = service_->paths().configurationFile();
  std::string previous;
  try {
    previous = files_.read(file);
  } catch (const platform::GuardedReadTooLarge&) {
    // Only the size error gets a message of its own, with the path; other read errors pass through
    // unchanged.
    refuse(kConfigurationFileTooLarge, {file.string()});
  }
  rewriteWithinLifecycle(previous, updates, transaction);
}

void ServiceConfigurationController::rewriteWithinLifecycle(
    const std::string& previous, const Updates& updates,
    ConfigurationServices::LifecycleTransaction& transaction) {
  // Checked before anything is parsed, so the user hears that the stored file is at fault and not
  // the general encoding refusal of dataByUpdating.
  if (!base::isValidUtf8(previous)) refuse(kKestrelConfigurationNotUtf8);
  Updates effective = preservedLegacyValues(previous, updates);
  // preservedLegacyValues leaves out every key that `updates` sets, so the two sets of values
  // never compete here.
  for (const auto& [key, value] : updates) effective[key] = value;
  // The new text is complete before the first write, so a refusal by dataByUpdating leaves the
  // file as it was.
  std::string next = ManagedEnvironment(previous).dataByUpdating(
      effective, ServiceConfiguration::removableLegacyKeys());

  AppPaths paths = service_->paths();
  std::filesystem::path file = paths.configurationFile();
  // Asked before the write: the answer decides whether a restart, and with it a possible rollback,
  // follows at all.
  bool coreLoaded = service_->launchdLoaded(
      AgentLabels::forNamespace(paths.productIdentity.productNamespace).core);
  writeInBackground(next, file);
  if (!coreLoaded) return;

  std::exception_ptr firstStartError;
  try {
    transaction.startWithinLifecycle(true);
    return;
  } catch (...) {
    // Kept for the final message, because the rollback below may raise errors of its own.
    firstStartError = std::current_exception();
  }
  try {
    // Puts back the exact bytes read at the start, removed older keys included, instead of undoing
    // the change key by key.
    writeInBackground(previous, file);
  } catch (...) {
    refuse(kRestoringPreviousConfigurationFailed, {errorDescription(std::current_exception())});
  }
  try {
    transaction.startWithinLifecycle(true);
  } catch (...) {
    // A failed second start gives the same message as a failed restore, with the newer error as
    // its argument.
    refuse(kRestoringPreviousConfigurationFailed, {errorDescription(std::current_exception())});
  }
  // Even a successful rollback ends in an exception, since the caller must learn that the change
  // did not take effect.
  refuse(kRestoredPreviousConfiguration, {errorDescription(firstStartError)});
}

void ServiceConfigurationController::validateCodingAgents(const std::string& stored,
                                                          const Updates& updates) const {
  std::optional<ServiceConfiguration> configuration = ServiceConfiguration::fromText(stored);
  if (!configuration) refuse(kUnableToReadCodingAgentConfiguration);
  // The stored settings are combined with the three new values, so the check covers the state the
  // file will describe and not the coding-agent part alone.
  EditableServiceSettings settings;
  settings.port = configuration->port;
  settings.logLevel = configuration->logLevel;
  settings.mcpAppsMode = configuration->mcpAppsMode;
  settings.browserEnabled = configuration->browserEnabled;
  settings.browserCDPURL = configuration->browserCDPURL;
  settings.browserReuseExistingCDP = configuration->browserReuseExistingCDP;
  settings.acpEnabled = updates.at(std::string(kKestrelACPEnabledKey)) == "true";
  // A list that cannot be decoded throws here, before anything is written.
  settings.acpProfiles = coding_agents::ACPDesktopConfiguration::decodeProfiles(
      updates.at(std::string(kKestrelACPProfilesJSONKey)));
  settings.acpDefaultProfile = updates.at(std::string(kKestrelACPDefaultProfileKey));
  // Called for what it throws; the file is rewritten from `updates`, not from these settings.
  settings.validated({detectBrowser_, adapterResolver_, home_, environment_});
}

void ServiceConfigurationController::writeInBackground(const std::string& data,
                                                       const std::filesystem::path& file) {
  // The lambda holds references to the caller's strings, and the rollback catches errors of this
  // write. Both rely on runInBackground returning only when the work is done and passing its
  // exception on.
  service_->runInBackground([&] { files_.write(data, file); });
}

}  // namespace tessel::config
