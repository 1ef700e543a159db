/*
 * Keeps the C strings that what() returns alive while the language may change between calls.
 * Copies of an error share one cache, so a pointer stays valid while any of them holds it.
 */
#include "config/managed_runtime_error.h"

#include <algorithm>

#include "config/l10n.h"
#include "config/messages.h"

namespace tessel::config {

ManagedRuntimeError::ManagedRuntimeError(Kind kind, bool recoveryFailed)
    : kind_(kind), recoveryFailed_(recoveryFailed), cache_(std::make_shared<DescriptionCache>()) {}

ManagedRuntimeError ManagedRuntimeError::localConnectionInUse(bool recoveryFailed) {
  return ManagedRuntimeError(Kind::localConnectionInUse, recoveryFailed);
}

std::string_view ManagedRuntimeError::englishText() const {
  return recoveryFailed_ ? kLocalConnectionInUseRecoveryFailed : kLocalConnectionInUse;
}

std::string ManagedRuntimeError::description() const { return L10n::text(englishText()); }

const char* ManagedRuntimeError::what() const noexcept {
  try {
    std::string text = description();
    // Taken after the translation, so reading the table does not hold up other threads.
    std::lock_guard lock(cache_->mutex);
    auto known = std::find(cache_->texts.begin(), cache_->texts.end(), text);
    if (known != cache_->texts.end()) return known->c_str();
    // Appending to a deque leaves its elements in place; a vector could move them and break
    // pointers handed out earlier.
    return cache_->texts.emplace_back(std::move(text)).c_str();
  } catch (...) {
    // The English constants come from string literals, so they end in a NUL.
    return englishText().data();
  }
}

}  // namespace tessel::config
