#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding-agents/records/adapter_resolution.h"
#include "coding-agents/records/profile_configuration.h"
#include "config/service/service_configuration.h"

namespace tessel::config {

// Finds an installed Chromium-family browser; none when there is none.
using BrowserDetector = std::function<std::optional<std::filesystem::path>()>;

// BrowserSupportController::detectExecutable with the live executable test and the runtime
// context's home folder.
BrowserDetector liveBrowserDetector();

// What validation consults outside the settings: the installed browsers and the coding-agent
// adapters as the user's home folder and the app's own environment resolve them. Both functions
// must be set.
struct SettingsValidationContext {
  BrowserDetector detectBrowser;
  std::shared_ptr<const coding_agents::AdapterResolver> adapterResolver;
  std::filesystem::path home;
  std::map<std::string, std::string> environment;
};

// The part of the Core's configuration the user may change, validated as a whole before
// anything is written.
struct EditableServiceSettings {
  int port = 0;
  std::string logLevel;
  MCPAppsMode mcpAppsMode = MCPAppsMode::full;
  bool browserEnabled = false;
  std::string browserCDPURL;
  bool browserReuseExistingCDP = false;
  bool acpEnabled = false;
  std::vector<coding_agents::ACPProfileConfiguration> acpProfiles;
  std::string acpDefaultProfile;

  bool operator==(const EditableServiceSettings&) const = default;

  // A copy with the log level normalised, the CDP address and profile ids trimmed and the default
  // profile filled in; throws ValidationError with the message of the first rule broken (port,
  // log level, CDP address, browser, each profile in order, an enabled profile, the default).
  EditableServiceSettings validated(const SettingsValidationContext& context) const;

  // The address trimmed of blanks and line breaks ("" for none); throws ValidationError unless
  // it is an http, https, ws or wss URL with a host and without credentials or a fragment.
  static std::string normalizeBrowserCDPURL(std::string_view text);

  // True when every character is an ASCII letter, digit, ".", "_" or "-" (the empty text too).
  static bool validProfileID(std::string_view text);
};

}  // namespace tessel::config
