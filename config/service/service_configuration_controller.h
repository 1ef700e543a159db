#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "coding-agents/records/adapter_resolution.h"
#include "config/service/configuration_services.h"
#include "config/service/editable_service_settings.h"

namespace tessel::config {

// How the controller reads kestrel.env before a change and replaces it; the defaults are the
// guarded read and the owner-only atomic write.
struct PrivateConfigurationFileAccess {
  // The file's bytes, refused unless it is the user's own regular file closed to others.
  std::function<std::string(const std::filesystem::path&)> read;
  // Replaces the file with `data`, owner-only.
  std::function<void(const std::string& data, const std::filesystem::path& target)> write;

  // readPrivateRegularFile and writePrivateAtomically.
  static PrivateConfigurationFileAccess live();
};

// The only way the app changes kestrel.env after installation. Each change is one operation of
// the service controller's lifecycle coordinator: the file is read once, rewritten line by line,
// replaced atomically, and the Core restarted when launchd has it loaded; when the Core does not
// start with the new file, the previous bytes are put back and the Core started again.
class ServiceConfigurationController {
 public:
  // `adapterResolver`, `home` and `environment` resolve coding-agent adapters for validation.
  ServiceConfigurationController(
      std::shared_ptr<ConfigurationServices> service,
      std::shared_ptr<const coding_agents::AdapterResolver> adapterResolver,
      std::filesystem::path home, std::map<std::string, std::string> environment,
      BrowserDetector detectBrowser = liveBrowserDetector(),
      PrivateConfigurationFileAccess files = PrivateConfigurationFileAccess::live());

  // Sets KESTREL_ACP_ENABLED, KESTREL_ACP_PROFILES_JSON and KESTREL_ACP_DEFAULT_PROFILE, which
  // must be exactly the keys of `updates`, after validating the stored settings with the new
  // values; throws ValidationError ("Unable to read Coding Agent configuration." for other keys
  // or a stored file that is no valid configuration) or the error of the step that failed.
  void applyOwnedCodingAgents(const std::map<std::string, std::string>& updates);

  // Turns browser automation on or off; either way the executable path and external CDP address
  // are cleared and reuse is switched off. Turning on needs a detected browser; otherwise throws
  // ValidationError and writes nothing.
  void applyOwnedBrowserAutomation(bool enabled);

  // applyWithinLifecycle as one lifecycle operation of the service controller.
  void apply(const std::map<std::string, std::string>& updates);

  // Rewrites kestrel.env with `updates`, removing every older key, and restarts the Core when
  // launchd has it loaded. Values that only the removed older keys held (the MCP apps mode, the
  // single-agent profile) are written under the current keys. Runs only inside a transaction.
  void applyWithinLifecycle(const std::map<std::string, std::string>& updates,
                            ConfigurationServices::LifecycleTransaction& transaction);

 private:
  // Steps from the rewrite on, given the bytes read at the start of the transaction.
  void rewriteWithinLifecycle(const std::string& previous,
                              const std::map<std::string, std::string>& updates,
                              ConfigurationServices::LifecycleTransaction& transaction);
  // Validates the stored settings with the new coding-agent values; throws on the first failure.
  void validateCodingAgents(const std::string& stored,
                            const std::map<std::string, std::string>& updates) const;
  // Replaces the configuration file with `data` on the background queue.
  void writeInBackground(const std::string& data, const std::filesystem::path& file);

  std::shared_ptr<ConfigurationServices> service_;
  std::shared_ptr<const coding_agents::AdapterResolver> adapterResolver_;
  std::filesystem::path home_;
  std::map<std::string, std::string> environment_;
  BrowserDetector detectBrowser_;
  PrivateConfigurationFileAccess files_;
};

}  // namespace tessel::config
