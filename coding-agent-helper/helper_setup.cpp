/*
 * Builds the HelperSetup that the commands work on. The bundle picks the product identity, the
 * identity and home give the paths, the configuration file there gives the preferences, and these
 * decide whether the profile is enabled or external. Adapter resolution and the installation come
 * last because they use those answers.
 */
#include "coding-agent-helper/helper_setup.h"

#include <optional>

#include "base/text.h"
#include "coding-agents/coding_agent_preferences.h"
#include "coding-agents/live_adapter_resolver.h"
#include "coding-agents/records/profile_configuration.h"
#include "config/app_paths.h"
#include "config/deployment_metadata.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/private_files.h"
#include "config/service/managed_environment.h"
#include "config/service/service_configuration.h"
#include "config/validation_error.h"
#include "platform/main_bundle.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

// Any environment other than test counts as production.
config::DesktopProductIdentity identityOf(const fs::path& bundle) {
  auto record = config::TesselDeploymentMetadata::parse(platform::makeBundleAt(bundle)->infoDictionary());
  return record.environment == config::TesselDeploymentMetadata::Environment::test
             ? config::DesktopProductIdentity::test()
             : config::DesktopProductIdentity::production();
}

Values configurationValues(const fs::path& file) {
  // symlink_status does not follow links, so a dangling link counts as present and goes on to
  // readPrivate instead of passing for an empty configuration.
  if (!fs::exists(fs::symlink_status(file))) return {};
  std::string bytes = config::TesselPrivateFiles::readPrivate(file);
  if (!base::isValidUtf8(bytes)) {
    throw config::ValidationError(config::L10n::text(config::kKestrelConfigurationNotUtf8));
  }
  return config::ManagedEnvironment::parseValues(bytes);
}

std::optional<std::string> legacyProfilesJSON(const fs::path& file) {
  // Stands outside the try, so an error thrown while loading ends the setup; only profiles that
  // cannot be encoded are dropped to none.
  std::optional<config::ServiceConfiguration> configuration = config::ServiceConfiguration::load(file);
  if (!configuration) return std::nullopt;
  try {
    return coding_agents::ACPDesktopConfiguration::encodeProfiles(configuration->acpProfiles);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

coding_agents::ACPAdapterResolution resolve(const coding_agents::TesselCodingAgentPreferences& preferences,
                                            const HelperSetup& setup, const fs::path& home,
                                            const EnvironmentMap& environment) {
  coding_agents::LiveAdapterResolver resolver;
  if (setup.external) {
    return resolver.resolveAdapter(coding_agents::ACPAgentPreset::custom,
                                   preferences.command(setup.profile),
                                   preferences.arguments(setup.profile), home, environment);
  }
  // The preset is dereferenced unchecked, so `profile` has to be one that presetFromRawValue
  // knows; parseHelperCommand lets only "codex" and "claude" through.
  return resolver.resolveAdapter(*coding_agents::presetFromRawValue(setup.profile), "", {}, home,
                                 environment);
}

}  // namespace

HelperSetup setUpHelper(const HelperLocation& location, const std::string& profile,
                        const HelperSeams& seams) {
  config::AppPaths paths{seams.home, location.bundle, identityOf(location.bundle)};
  fs::path configuration = paths.configurationFile();
  Values values = configurationValues(configuration);
  coding_agents::TesselCodingAgentPreferences preferences(values, location.helper.string(),
                                                          legacyProfilesJSON(configuration));
  HelperSetup setup;
  setup.profile = profile;
  setup.helper = location.helper;
  setup.enabled = preferences.isEnabled(profile);
  setup.external = preferences.usesExternalCommand(profile, location.helper.string());
  EnvironmentMap environment =
      adapterEnvironment(seams.home, preferences.mappedEnvironmentKeys(profile), seams.own);
  // resolve reads `external` and `profile` from `setup`, so both must be set by now. It searches
  // with the same environment the installation keeps, the one runCommand starts the adapter with.
  setup.resolution = resolve(preferences, setup, seams.home, environment);
  setup.installation.root = paths.applicationSupportDirectory() / "coding-agents";
  // A disabled profile gets no node, which saves the search; runCommand refuses such a profile
  // before it would need one.
  if (setup.enabled) setup.installation.node = resolveNode(seams.home, seams.own, seams.nodeSearch);
  setup.installation.environment = environment;
  setup.installation.runtimeHome = paths.stateDirectory();
  setup.installation.registry = seams.registry;
  return setup;
}

}  // namespace tessel::coding_agent_helper
