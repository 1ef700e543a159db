#pragma once

namespace tessel::login_helper {

// The app's name in the failure line when its bundle has no display name.
inline constexpr const char* kDefaultAppName = "App";
// Between the app's name and the reason the opener could not be started.
inline constexpr const char* kMenuHelperFailed = " menu helper failed: ";

}  // namespace tessel::login_helper
