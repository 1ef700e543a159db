#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/runtime_context.h"

namespace tessel::config::testing {

// What a test's runtime context is made of; the defaults and log are always fresh doubles.
struct TestRuntimeContextOptions {
  // The main bundle; none gives a context without a bundle.
  std::shared_ptr<platform::MainBundle> bundle{};
  // The user's preferred languages, most preferred first.
  std::vector<std::string> preferredLanguages = {"en"};
  // The command line.
  std::vector<std::string> arguments{};
  // The home folder; empty means the HOME the test program runs with.
  std::filesystem::path home{};
};

// Installs a runtime context for a test (MemoryUserDefaults, FixedLanguagePreferences,
// CapturingSystemLog) and restores the previous one when it goes away.
class TestRuntimeContext {
 public:
  explicit TestRuntimeContext(TestRuntimeContextOptions options = {});

  // The context's user defaults, to set or read values.
  platform::MemoryUserDefaults& defaults() const { return *defaults_; }
  // The lines the context's log received.
  platform::CapturingSystemLog& log() const { return *log_; }
  // Sets KestrelUILanguage to `code`, or removes it for none.
  void setUserInterfaceLanguage(const std::optional<std::string>& code);
  // The installed context.
  const RuntimeContext& context() const { return *scope_.context(); }

 private:
  std::shared_ptr<platform::MemoryUserDefaults> defaults_;
  std::shared_ptr<platform::CapturingSystemLog> log_;
  ScopedRuntimeContext scope_;
};

}  // namespace tessel::config::testing
