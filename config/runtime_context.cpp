/*
 * Keeps one replaceable context for the whole process in an atomic slot. Installing, reading and
 * scoped replacement all go through contextSlot, and a reader works on its own shared reference
 * instead of holding a lock.
 */
#include "config/runtime_context.h"

#include <atomic>
#include <utility>

#include "platform/home_folder.h"

namespace tessel::config {
namespace {

// The one piece of process-wide mutable state: every reader takes its own reference, so a
// context replaced while in use stays alive until its last reader lets go.
std::atomic<std::shared_ptr<const RuntimeContext>>& contextSlot() {
  // Built on the first call, so even code running during static initialisation finds a ready,
  // empty slot.
  static std::atomic<std::shared_ptr<const RuntimeContext>> slot;
  return slot;
}

}  // namespace

std::shared_ptr<const RuntimeContext> makeRuntimeContext(const platform::Environment& environment,
                                                         std::vector<std::string> arguments,
                                                         std::filesystem::path home) {
  auto context = std::make_shared<RuntimeContext>();
  context->bundle = environment.mainBundle;
  context->defaults = environment.defaults;
  context->languages = environment.languages;
  context->log = environment.log;
  context->arguments = std::move(arguments);
  context->home = std::move(home);
  return context;
}

void installRuntimeContext(std::shared_ptr<const RuntimeContext> context) {
  contextSlot().store(std::move(context));
}

std::shared_ptr<const RuntimeContext> currentRuntimeContext() { return contextSlot().load(); }

std::filesystem::path currentHomeFolder() {
  if (auto context = currentRuntimeContext()) return context->home;
  return platform::homeFolder();
}

std::optional<std::filesystem::path> currentResourcesFolder() {
  auto context = currentRuntimeContext();
  if (!context || !context->bundle) return std::nullopt;
  return context->bundle->resourcesPath();
}

// context_ is declared before previous_, so it is already set when exchange publishes it and hands
// back the old context in one step.
ScopedRuntimeContext::ScopedRuntimeContext(std::shared_ptr<const RuntimeContext> context)
    : context_(std::move(context)), previous_(contextSlot().exchange(context_)) {}

// Guards must end in reverse order: if A and then B are made and A ends first, B's end puts A's
// context back.
ScopedRuntimeContext::~ScopedRuntimeContext() { contextSlot().store(std::move(previous_)); }

}  // namespace tessel::config
