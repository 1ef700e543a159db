#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/language_preferences.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"

namespace tessel::config {

// What the process runs with: its bundle, user defaults, preferred languages, log, command line
// and home folder. main() installs the live one; tests install their own.
struct RuntimeContext {
  std::shared_ptr<platform::MainBundle> bundle;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<platform::LanguagePreferences> languages;
  std::shared_ptr<platform::SystemLog> log;
  std::vector<std::string> arguments;
  std::filesystem::path home;
};

// The context of a program running in `environment`: the environment's bundle, defaults,
// languages and log, with the program's command line and home folder.
std::shared_ptr<const RuntimeContext> makeRuntimeContext(const platform::Environment& environment,
                                                         std::vector<std::string> arguments,
                                                         std::filesystem::path home);

// Makes `context` the process's context (null removes it). Safe from any thread; readers that
// already hold the previous context keep it alive.
void installRuntimeContext(std::shared_ptr<const RuntimeContext> context);

// The installed context, or null when none is installed.
std::shared_ptr<const RuntimeContext> currentRuntimeContext();

// The home folder of the installed context; the user's home folder when none is installed.
std::filesystem::path currentHomeFolder();

// The main bundle's Contents/Resources folder of the installed context; none without a context
// or a bundle.
std::optional<std::filesystem::path> currentResourcesFolder();

// Installs a context for its lifetime and puts the previous one back when it goes away.
class ScopedRuntimeContext {
 public:
  explicit ScopedRuntimeContext(std::shared_ptr<const RuntimeContext> context);
  ~ScopedRuntimeContext();
  ScopedRuntimeContext(const ScopedRuntimeContext&) = delete;
  ScopedRuntimeContext& operator=(const ScopedRuntimeContext&) = delete;

  // The context this guard installed.
  const std::shared_ptr<const RuntimeContext>& context() const { return context_; }

 private:
  std::shared_ptr<const RuntimeContext> context_;
  std::shared_ptr<const RuntimeContext> previous_;
};

}  // namespace tessel::config
