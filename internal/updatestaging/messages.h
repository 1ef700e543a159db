#pragma once

namespace tessel::updatestaging {

// The staging's error texts: diagnostics of the Core's update command, never shown through the
// translation tables. "%s" stands for a text, "%w" for the text of the wrapped error.
inline constexpr const char* kArbiterRunning = "an update arbiter is still running for %s";
inline constexpr const char* kTransactionOpen = "update transaction %s has not ended";
inline constexpr const char* kTrialPathTaken = "update trial path already exists: %s";
inline constexpr const char* kReadBundle = "read app bundle %s: %w";
inline constexpr const char* kCopyTrialApp = "copy the new app to its trial path: %w";
inline constexpr const char* kCopyArbiter = "copy the source arbiter: %w";
inline constexpr const char* kStartArbiter = "start update arbiter: %w";

}  // namespace tessel::updatestaging
