#pragma once

#include <span>
#include <string_view>

namespace tessel::services {

// The user-facing English texts of background service control. Each is also its translation key
// in the Localizable.strings tables.

// The Core's port is held by no process the app can tie to the Core agent.
inline constexpr std::string_view kCannotVerifyCoreListenerOwnership =
    "Cannot verify ownership of the Kestrel Core local listener.";

// Every message above, for the translation table test.
std::span<const std::string_view> serviceMessages();

}  // namespace tessel::services
