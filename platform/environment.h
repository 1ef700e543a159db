#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "net/http_client.h"
#include "platform/folder_opener.h"
#include "platform/language_preferences.h"
#include "platform/main_bundle.h"
#include "platform/privacy_platform.h"
#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "platform/settings_opener.h"
#include "platform/system_log.h"
#include "platform/tool_paths.h"
#include "platform/user_defaults.h"

namespace tessel::platform {

// Every way a component reaches the operating system, in one value: main() builds the live one
// and hands it down, tests hand down doubles (platform/testing). Copying it shares the seams.
struct Environment {
  // Runs outside programs (launchctl, lsof, the Core's command line) to their end.
  std::shared_ptr<ProcessRunner> processRunner;
  // Registers and unregisters the app's agents (SMAppService).
  std::shared_ptr<ServiceManagement> serviceManagement;
  // Every sleep and deadline: nothing that waits reads the time another way.
  std::shared_ptr<base::Clock> clock;
  // Diagnostics, one untranslated line each.
  std::shared_ptr<SystemLog> log;
  // The running app's bundle: its identifier, its Info.plist and its resources.
  std::shared_ptr<MainBundle> mainBundle;
  // Where launchctl, lsof, codesign and the other outside tools lie, fixed at build time.
  ToolPaths toolPaths;
  // The real user id whose GUI domain the launchctl targets name.
  uid_t uid = 0;
  // The app's small persistent settings; the product identity names their file.
  std::shared_ptr<UserDefaults> defaults;
  // The user's preferred languages, most preferred first.
  std::shared_ptr<LanguagePreferences> languages;
  // Loopback HTTP to the Core: a fresh connection per request, no proxy, no redirect followed.
  std::shared_ptr<net::HttpClient> http;
  // Shows a folder to the user; empty opens nothing.
  FolderOpener opener;
  // The app's privacy permissions and their prompts; the product identity names its files.
  std::shared_ptr<PrivacyPlatform> privacy;
  // Opens System Settings at an address; empty opens nothing.
  SettingsOpener settingsOpener;

  // The running program's environment: tessel-launchd for the main bundle's agents, the live
  // runner, the steady clock, the standard log, the bundle of the executable, the build's tools,
  // getuid(), the locale's languages, a LocalURLSessionHTTPClient and the live folder and
  // settings openers. The defaults and the privacy state are none: the product identity, which
  // names their files, is decided above this layer (config::makeLiveEnvironment fills them in).
  static Environment live();
  // The same for the app bundle at `appBundle`, which also stands as the main bundle: its agents
  // are registered and its Info.plist is read.
  static Environment live(const std::filesystem::path& appBundle);
};

}  // namespace tessel::platform
