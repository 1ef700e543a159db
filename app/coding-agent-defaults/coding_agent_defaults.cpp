/*
 * Reads the coding-agent settings from the configuration file and seeds the default ones when it
 * holds none. Seeding keeps a strict order: check the file, remember the service-state record,
 * freeze the runtime, write through the configuration controller, put the record back. The record
 * must be read before the freeze, which replaces it. Reading and seeding share the same owner-only
 * UTF-8 check.
 */
#include "app/coding-agent-defaults/coding_agent_defaults.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/paths.h"
#include "base/text.h"
#include "coding-agents/live_adapter_resolver.h"
#include "coding-agents/records/profile_configuration.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/private_files.h"
#include "config/service/environment_keys.h"
#include "config/service/managed_environment.h"
#include "config/service/service_configuration.h"
#include "config/service/service_configuration_controller.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/process_environment.h"
#include "services/service_configuration_services.h"


namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

// The bytes of an owner-only file, refused unless they are UTF-8 text.
std::string readConfigurationText(const fs::path& file) {
  std::string bytes = config::TesselPrivateFiles::readPrivate(file);
  if (!base::isValidUtf8(bytes)) {
    throw config::ValidationError(config::L10n::text(config::kKestrelConfigurationNotUtf8));
  }
  return bytes;
}

// The configuration reader's profiles, encoded; none when the text is no valid configuration.
std::optional<std::string> legacyProfilesJSON(const std::string& text) {
  std::optional<config::ServiceConfiguration> configuration =
      config::ServiceConfiguration::fromText(text);
  if (!configuration) return std::nullopt;
  // Profiles that cannot be encoded count as none, so they do not stop the other preferences from
  // being read.
  try {
    return coding_agents::ACPDesktopConfiguration::encodeProfiles(configuration->acpProfiles);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One key with the prefix is enough, whatever its value: a file with only
// KESTREL_ACP_ALLOWED_ROOTS counts as set up and is not seeded.
bool holdsCodingAgentKeys(const Values& values) {
  return std::any_of(values.begin(), values.end(), [](const auto& entry) {
    return entry.first.starts_with(config::kKestrelACPKeyPrefix);
  });
}


void writeDefaults(const config::AppPaths& paths,
                   std::shared_ptr<services::ServiceController> service) {
  // Reads the file again. It holds no coding-agent key at this point, so the values written below
  // are the preferences' own defaults.
  std::optional<coding_agents::TesselCodingAgentPreferences> preferences =
      codingAgentPreferences(paths);
  // The file existed when the caller looked but may have gone since; then nothing is written.
  if (!preferences) return;
  config::ServiceConfigurationController controller(
      std::make_shared<services::ServiceConfigurationServices>(std::move(service)),
      std::make_shared<coding_agents::LiveAdapterResolver>(), paths.home, platform::processEnvironment());
  controller.applyOwnedCodingAgents(preferences->environmentValues());
}

// Ends the freeze: the record as it was before, or none. Failures are dropped, as the write's
// own error (if any) is the one the caller needs.
void restoreServiceState(const fs::path& file, const std::optional<std::string>& before) {
  try {
    if (before) {
      platform::writeFileAtomically(file, *before);
    } else {
      // A file that is already gone is no error here: fs::remove just returns false.
      fs::remove(file);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

std::optional<coding_agents::TesselCodingAgentPreferences> codingAgentPreferences(
    const config::AppPaths& paths) {
  fs::path file = paths.configurationFile();
  if (!base::somethingAt(file)) return std::nullopt;
  // The values and the profiles below both come from this one text, so they cannot reflect two
  // different states of the file.
  std::string text = readConfigurationText(file);
  return coding_agents::TesselCodingAgentPreferences(config::ManagedEnvironment::parseValues(text),
                                                     paths.codingAgentHelperExecutable().string(),
                                                     legacyProfilesJSON(text));
}

void initializeCodingAgentDefaults(const config::AppPaths& paths,
                                   services::ServicePlatform platform, RuntimeFreeze& freeze) {
  fs::path file = paths.configurationFile();
  if (!base::somethingAt(file)) return;
  // Returns before a controller is made or the runtime frozen, so once the keys are there a later
  // start costs one read.
  if (holdsCodingAgentKeys(config::ManagedEnvironment::parseValues(readConfigurationText(file))))
    return;

  std::shared_ptr<services::ServiceController> service =
      services::makeServiceController(paths, std::move(platform));
  fs::path stateFile = paths.updateServiceStateFile();
  // None means there was no record, and restoring then removes the file. An empty record is an
  // empty string instead and is written back as such.
  std::optional<std::string> before;
  if (base::somethingAt(stateFile)) before = config::TesselPrivateFiles::readPrivate(stateFile);

  // Stands outside the try because only a successful freeze is this function's to end; a refusal
  // goes straight to the caller.
  freeze.freezeIdleRuntime(*service, true);
  try {
    writeDefaults(paths, service);
  } catch (...) {
    // The restore drops its own failures, so the rethrow below still carries the error of the
    // write.
    restoreServiceState(stateFile, before);
    throw;
  }
  restoreServiceState(stateFile, before);
}

}  // namespace tessel::app
