/*
 * Implements an exclusive lock between processes with flock on a file. TryAcquire opens the file
 * and makes one non-blocking attempt; Acquire repeats that whole attempt, opening included, with a
 * sleep on the context in between. The open descriptor is the lock, and it moves into the Lock
 * that is returned.
 */
#include "internal/fs/processlock/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "internal/fs/processlock/messages.h"
#include "platform/create_folders.h"

namespace tessel::processlock {
namespace {

// Reads errno, so it must be called directly after the failed call.
std::system_error lastError(const char* call, const std::filesystem::path& path) {
  return std::system_error(errno, std::generic_category(), std::string(call) + " " + path.string());
}

platform::FileDescriptor openLockFile(const std::filesystem::path& path) {
  if (base::trimBlanks(path.native()).empty()) throw base::Error(kPathRequired);
  try {
    platform::createPrivateFolder(path.parent_path());
  } catch (const std::system_error& error) {
    throw base::wrap(kCreateDirectory, error);
  }
  // Without O_CLOEXEC an executed child would inherit the open file and could keep the lock alive
  // after this process closes it.
  platform::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!file) throw base::wrap(kOpen, lastError("open", path));
  return file;
}

}  // namespace

void Lock::Release() {
  if (!file_) return;
  std::vector<base::Error> errors;
  // A failed unlock is only noted, so that the close below is still tried.
  if (::flock(file_.get(), LOCK_UN) != 0) {
    errors.push_back(base::wrap(kUnlock, std::system_error(errno, std::generic_category(), "flock")));
  }
  try {
    file_.close();
  } catch (const std::system_error& error) {
    errors.push_back(base::wrap(kClose, error));
  }
  if (!errors.empty()) throw base::join(errors);
}

std::optional<Lock> TryAcquire(const std::filesystem::path& path) {
  platform::FileDescriptor file = openLockFile(path);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) == 0) return Lock(std::move(file));
  // Another holder is an ordinary answer here; the local descriptor closes on return.
  if (errno == EWOULDBLOCK) return std::nullopt;
  throw base::wrap(kLock, lastError("flock", path));
}

Lock Acquire(const context::Context& ctx, const std::filesystem::path& path) {
  while (true) {
    // Tried before the context is consulted, so a free lock is taken without any sleep.
    if (std::optional<Lock> lock = TryAcquire(path)) return std::move(*lock);
    try {
      ctx.sleepFor(kRetryInterval);
    } catch (const base::Error& ended) {
      throw base::wrap(std::string(kAcquire) + " " + path.string(), ended);
    }
  }
}

}  // namespace tessel::processlock
