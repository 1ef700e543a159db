#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "internal/context/context.h"
#include "platform/file_descriptor.h"

namespace tessel::processlock {

// How long Acquire waits between two tries.
inline constexpr std::chrono::milliseconds kRetryInterval{25};

// An exclusive advisory lock (flock) held through one open, close-on-exec descriptor of the lock
// file. The system drops it when the descriptor closes: on Release, when the Lock goes away, or
// when the holding process ends in any way. flock belongs to the open file, so two openings of
// the same file exclude each other even within one process.
class Lock {
 public:
  // An empty Lock, holding nothing.
  Lock() = default;
  // Holds the lock taken on `file`.
  explicit Lock(platform::FileDescriptor file) : file_(std::move(file)) {}

  // True until Release.
  bool held() const { return static_cast<bool>(file_); }

  // Unlocks and closes the file and empties the Lock; nothing on an empty Lock. Throws
  // base::Error with the failures of both joined.
  void Release();

 private:
  platform::FileDescriptor file_;
};

// Takes the lock on `path` without waiting: missing folders are created 0700, the file is
// created 0600 when missing (and never removed). Another holder gives no Lock and no error, the
// file closed again; every other failure throws base::Error.
std::optional<Lock> TryAcquire(const std::filesystem::path& path);

// TryAcquire again every kRetryInterval on the context's clock until the lock is taken. The
// context ending first throws base::Error "acquire process lock <path>: <context's error>" with
// the context's kind.
Lock Acquire(const context::Context& ctx, const std::filesystem::path& path);

}  // namespace tessel::processlock
