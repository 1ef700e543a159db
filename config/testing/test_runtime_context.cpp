/*
 * Assembles a RuntimeContext for tests from in-memory defaults, fixed language preferences and a
 * capturing log. The test object and the context share the same defaults and log, so a language
 * set later reaches the context without rebuilding it.
 */
#include "config/testing/test_runtime_context.h"

#include "config/l10n.h"
#include "platform/home_folder.h"

namespace tessel::config::testing {
namespace {

std::shared_ptr<const RuntimeContext> makeContext(
    TestRuntimeContextOptions options, std::shared_ptr<platform::MemoryUserDefaults> defaults,
    std::shared_ptr<platform::CapturingSystemLog> log) {
  auto context = std::make_shared<RuntimeContext>();
  context->bundle = std::move(options.bundle);
  context->defaults = std::move(defaults);
  context->languages =
      std::make_shared<platform::FixedLanguagePreferences>(std::move(options.preferredLanguages));
  context->log = std::move(log);
  context->arguments = std::move(options.arguments);
  // An empty home selects the folder platform::homeFolder() reports, so a test that needs its own
  // folder must pass one.
  context->home = options.home.empty() ? platform::homeFolder() : std::move(options.home);
  return context;
}

}  // namespace

// The scope's initializer copies defaults_ and log_, so both must stay declared before scope_ in
// the class.
TestRuntimeContext::TestRuntimeContext(TestRuntimeContextOptions options)
    : defaults_(std::make_shared<platform::MemoryUserDefaults>()),
      log_(std::make_shared<platform::CapturingSystemLog>()),
      scope_(makeContext(std::move(options), defaults_, log_)) {}

void TestRuntimeContext::setUserInterfaceLanguage(const std::optional<std::string>& code) {
  if (code) {
    defaults_->setValue(L10n::kUserInterfaceLanguageKey, *code);
  } else {
    defaults_->removeValue(L10n::kUserInterfaceLanguageKey);
  }
}

}  // namespace tessel::config::testing
