#pragma once

namespace tessel::atomicfile {

// The atomic writer's error texts: the arbiter's own diagnostics, lower-case fragments never
// shown through the translation tables. Each but the first is followed by ": " and the text of
// the error below it.
inline constexpr const char* kPathRequired = "atomic file path is required";
inline constexpr const char* kCreateDirectory = "create atomic file directory";
inline constexpr const char* kCreateTemp = "create atomic temp file";
inline constexpr const char* kSetTempMode = "set atomic temp file mode";
inline constexpr const char* kWriteTemp = "write atomic temp file";
inline constexpr const char* kSyncTemp = "sync atomic temp file";
inline constexpr const char* kCloseTemp = "close atomic temp file";
inline constexpr const char* kReplace = "replace atomic file";
inline constexpr const char* kOpenParent = "open atomic file parent directory";
inline constexpr const char* kSyncParent = "sync atomic file parent directory";
inline constexpr const char* kCloseTempDuringCleanup = "close atomic temp file during cleanup";
inline constexpr const char* kRemoveTemp = "remove atomic temp file";

}  // namespace tessel::atomicfile
