#include "config/runtime_context.h"

#include <atomic>
#include <utility>

#include "platform/home_folder.h"

namespace tessel::config {
namespace {

// The one piece of process-wide mutable state: every reader takes its own reference, so a
// context replaced while in use stays alive until its last reader lets go.
std::atomic<std::shared_ptr<const RuntimeContext>>& contextSlot() {
  static std::atomic<std::shared_ptr<const RuntimeContext>> slot;
  return slot;
}

}  // namespace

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

ScopedRuntimeContext::ScopedRuntimeContext(std::shared_ptr<const RuntimeContext> context)
    : context_(std::move(context)), previous_(contextSlot().exchange(context_)) {}

ScopedRuntimeContext::~ScopedRuntimeContext() { contextSlot().store(std::move(previous_)); }

}  // namespace tessel::config
