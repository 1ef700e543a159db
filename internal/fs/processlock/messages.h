#pragma once

namespace tessel::processlock {

// The process lock's error texts: the arbiter's own diagnostics, lower-case fragments never
// shown through the translation tables. Each but the first is followed by ": " and the text of
// the error below it; kAcquire by the lock file's path first.
inline constexpr const char* kPathRequired = "process lock path is required";
inline constexpr const char* kCreateDirectory = "create process lock directory";
inline constexpr const char* kOpen = "open process lock";
inline constexpr const char* kLock = "lock process lock";
inline constexpr const char* kAcquire = "acquire process lock";
inline constexpr const char* kUnlock = "unlock process lock";
inline constexpr const char* kClose = "close process lock";

}  // namespace tessel::processlock
