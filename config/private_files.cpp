#include "config/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "platform/errno_error.h"
#include "platform/guarded_read.h"

namespace tessel::config::TesselPrivateFiles {
namespace {

[[noreturn]] void refuse() { throw TesselPrivateFileError::unsafePath(); }

using platform::throwErrno;

}  // namespace

std::optional<std::filesystem::path> pathWithoutLinks(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::filesystem::path plain;
  try {
    plain = base::standardisedPath(path);
  } catch (const std::filesystem::filesystem_error&) {
    // A relative path while the current folder is gone.
    return std::nullopt;
  }
  // Weakly, because a file about to be written need not exist yet.
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(plain, error);
  if (error || base::standardisedPath(resolved) != plain) return std::nullopt;
  return plain;
}

std::string readPrivate(const std::filesystem::path& file) {
  if (!pathWithoutLinks(file)) refuse();
  bool checked = false;
  auto check = [&checked](const struct stat& status) {
    if (status.st_uid != ::getuid() || (status.st_mode & 0777) != 0600 ||
        !S_ISREG(status.st_mode) || status.st_size > off_t(kMaximumPrivateFileSize)) {
      refuse();
    }
    checked = true;
  };
  try {
    return platform::readGuarded(base::standardisedPath(file), check, kMaximumPrivateFileSize);
  } catch (const platform::GuardedReadTooLarge&) {
    // The file grew past the limit after it was checked.
    refuse();
  } catch (const std::system_error&) {
    // Failing to open or query the file is a refusal; failing to read a checked file is not.
    if (!checked) refuse();
    throw;
  }
}

void checkPrivateDirectory(const std::filesystem::path& folder) {
  struct stat linkStatus;
  if (::lstat(folder.c_str(), &linkStatus) != 0) throwErrno("lstat", folder);
  if (S_ISLNK(linkStatus.st_mode)) refuse();
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0) throwErrno("stat", folder);
  // A folder made inside a setgid folder inherits the bit on Linux; it grants nobody access.
  mode_t permissions = status.st_mode & 07777 & ~mode_t(S_ISGID);
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid() || permissions != 0700) refuse();
  std::optional<std::filesystem::path> resolved = base::resolvedPath(folder);
  if (!resolved || *resolved != base::standardisedPath(folder)) refuse();
}

void createPrivateDirectory(const std::filesystem::path& folder) {
  struct stat existing;
  if (::lstat(folder.c_str(), &existing) != 0) {
    if (errno != ENOENT) throwErrno("lstat", folder);
    if (::mkdir(folder.c_str(), 0700) != 0) throwErrno("mkdir", folder);
    // A umask that takes the owner's own bits would leave an unusable folder; set them
    // explicitly without touching an inherited setgid bit.
    struct stat created;
    if (::stat(folder.c_str(), &created) != 0) throwErrno("stat", folder);
    if ((created.st_mode & 0777) != 0700 &&
        ::chmod(folder.c_str(), 0700 | (created.st_mode & S_ISGID)) != 0) {
      throwErrno("chmod", folder);
    }
  }
  checkPrivateDirectory(folder);
}

}  // namespace tessel::config::TesselPrivateFiles
