/*
 * Guards the files and folders through which an update is coordinated, and hashes component files.
 * A path is first required to be direct, then opened without following a link, and type, mode,
 * size and owner are judged on the open descriptor, so a later swap of the name cannot change what
 * was judged. TesselFileSHA256 uses the same open flags but asks nothing about mode or owner,
 * since components need not be private.
 */
#include "internal/updateplatform/private_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/error.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/release_environment.h"
#include "platform/create_folders.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
#include "platform/guarded_read.h"
#include "platform/home_folder.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// Whether `path` names itself: its link-resolved form is its cleaned form.
bool resolvesToItself(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  // Comparing with the cleaned path exposes a link in a parent folder, which O_NOFOLLOW does not
  // catch because it looks at the last component only.
  return !error && resolved.string() == cleanPath(path.string());
}

// Throws unless `path` is no link and reached without links; a missing path throws ENOENT.
void requireDirectPath(const fs::path& path, const char* unsafe) {
  struct stat status {};
  // Reporting a failed lstat first keeps a missing path distinct from an unsafe one; callers
  // depend on that ENOENT.
  if (::lstat(path.c_str(), &status) != 0) platform::throwErrno("lstat", path);
  if (S_ISLNK(status.st_mode) || !resolvesToItself(path)) throw base::Error(unsafe);
}

// The checks of a private path on the status of its open descriptor.
void checkPrivateStatus(const struct stat& status, PrivatePathKind kind) {
  const mode_t permissions = status.st_mode & 07777;
  // The mask keeps setuid, setgid and sticky bits. A folder of 02700 passes because setgid is
  // dropped, while 01700 and 0750 fail. A file must be exactly 0600, so 0400 fails too, and a size
  // of exactly 1048576 bytes still passes.
  const bool safe = kind == PrivatePathKind::folder
                        ? S_ISDIR(status.st_mode) && (permissions & ~S_ISGID) == 0700
                        : S_ISREG(status.st_mode) && permissions == 0600 &&
                              static_cast<std::size_t>(status.st_size) <= kPrivateFileLimit;
  if (!safe) throw base::Error(kCoordinationPathUnsafe);
  if (status.st_uid != ::getuid()) throw base::Error(kCoordinationNotOwned);
}

// The private path opened without following a link or blocking on a pipe; a path the open
// refuses (a socket, a link) is unsafe, a missing one throws ENOENT.
platform::FileDescriptor openPrivate(const fs::path& path) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) platform::throwErrno("open", path);
    throw base::Error(kCoordinationPathUnsafe);
  }
  return fd;
}

}  // namespace

fs::path TesselUpdateRoot(std::string_view productNamespace) {
  const ReleaseEnvironment* environment = releaseEnvironmentOf(productNamespace);
  if (environment == nullptr) throw base::Error(kInvalidUpdateNamespace);
  const fs::path root =
      platform::homeFolder() / "Library" / "Application Support" / environment->appSupportDirectoryName;
  // Creation comes before the check because the check refuses a missing folder.
  platform::createPrivateFolder(root);
  ValidateTesselPrivatePath(root, PrivatePathKind::folder);
  return root;
}

void ValidateTesselPrivatePath(const fs::path& path, PrivatePathKind kind) {
  try {
    requireDirectPath(path, kCoordinationPathUnsafe);
    platform::FileDescriptor fd = openPrivate(path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) platform::throwErrno("fstat", path);
    checkPrivateStatus(status, kind);
  } catch (const std::system_error& error) {
    // The path can vanish between lstat and open, so ENOENT from either becomes the unsafe error;
    // other system errors keep their code.
    if (error.code() == std::errc::no_such_file_or_directory) throw base::Error(kCoordinationPathUnsafe);
    throw;
  }
}

std::string readTesselPrivateFile(const fs::path& path) {
  requireDirectPath(path, kCoordinationPathUnsafe);
  return platform::readGuarded(
      path, [](const struct stat& status) { checkPrivateStatus(status, PrivatePathKind::file); },
      kPrivateFileLimit);
}

std::string TesselFileSHA256(const fs::path& path) {
  platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // ELOOP means the last component is a link; it falls through to the unsafe error below instead
  // of surfacing as an open error.
  if (!fd && errno != ELOOP) platform::throwErrno("open", path);
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || !resolvesToItself(path)) {
    throw base::Error(kComponentPathUnsafe);
  }
  base::Sha256 hasher;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // Short reads are normal and are hashed as they come; only a count of zero ends the file. An
    // interrupted read is repeated without losing data.
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      const std::system_error error(errno, std::generic_category(), "read " + path.string());
      throw updateengine::wrapIn(kHashComponent, {}, error);
    }
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  return base::hexEncode(hasher.finish());
}

}  // namespace tessel::updateplatform
