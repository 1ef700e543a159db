/*
 * Does the driver's changes on disk: clearing a hand-off, writing the result notice and exchanging
 * two bundles. The exchange first makes both paths absolute and compares their folders, then
 * renames, then flushes the shared folder. Each failure is thrown with a text that tells which of
 * these stages it came from.
 */
#include "internal/updateplatform/file_utilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "internal/fs/atomicfile/write.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/messages.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
#include "platform/folder_exchange.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// `failure` is the caller's format, so the error tells which of the two swap paths could not be
// resolved.
std::string absolutePath(const std::string& path, const char* failure) {
  try {
    return cleanPath(fs::absolute(path).string());
  } catch (const std::exception& error) {
    throw updateengine::wrapIn(failure, {}, error);
  }
}

void syncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail on anything but a folder, and O_CLOEXEC keeps the descriptor
  // out of programs started meanwhile.
  platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    const std::system_error error(errno, std::generic_category(), "open " + folder);
    throw updateengine::wrapIn(kOpenSwapParent, {}, error);
  }
  // The rename changes entries of the folder, so the folder itself is flushed and not the bundles.
  if (::fsync(fd.get()) != 0) {
    const std::system_error error(errno, std::generic_category(), "fsync " + folder);
    throw updateengine::wrapIn(kSyncSwapParent, {}, error);
  }
}

}  // namespace

void removeIfExists(const std::string& path) {
  if (base::trimBlanksAndLineBreaks(path).empty()) return;
  // unlink is tried without looking first, so a file that vanishes in between still counts as
  // removed. It does not delete folders; a path that holds one throws.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) platform::throwErrno("remove", path);
}

void writePendingResult(const std::string& path, const updateengine::PendingResult& notice) {
  if (base::trimBlanksAndLineBreaks(path).empty()) throw base::Error(kPendingResultPathRequired);
  // The notice is encoded before Write is entered, so an encoding error leaves an earlier result
  // file untouched.
  atomicfile::Write(path, updateengine::encode(notice), 0600);
}

void swapPathsAtomic(const std::string& first, const std::string& second) {
  const std::string firstPath = absolutePath(first, kResolveFirstSwapPath);
  const std::string secondPath = absolutePath(second, kResolveSecondSwapPath);
  const std::string folder = fs::path(firstPath).parent_path().string();
  if (folder != fs::path(secondPath).parent_path().string()) {
    throw base::Error(updateengine::fillIn(kSwapNeedsSiblings, {firstPath, secondPath}));
  }
  try {
    platform::exchangePaths(firstPath, secondPath);
  } catch (const std::exception& error) {
    throw updateengine::wrapIn(kAtomicSwap, {firstPath, secondPath}, error);
  }
  // An error from here comes after the exchange, so the caller must not take it to mean that the
  // bundles are still in their old places.
  syncFolder(folder);
}

}  // namespace tessel::updateplatform
