#include "platform/create_folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/errno_error.h"

namespace tessel::platform {

void createFolders(const std::filesystem::path& folder) {
  if (folder.empty() || folder == folder.root_path()) return;
  struct stat status;
  if (::stat(folder.c_str(), &status) == 0) return;
  if (errno != ENOENT) throwErrno("stat", folder);
  createFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0777) != 0) {
    if (errno == EEXIST) return;
    throwErrno("mkdir", folder);
  }
  // A umask that takes the owner's own bits would leave a folder nothing can be written into.
  if (::stat(folder.c_str(), &status) != 0) throwErrno("stat", folder);
  if ((status.st_mode & S_IRWXU) != S_IRWXU &&
      ::chmod(folder.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
    throwErrno("chmod", folder);
  }
}

void createPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty() || folder == folder.root_path()) return;
  createFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Already there, or made by another process in the meantime: it is left as it is.
    if (errno == EEXIST) return;
    throwErrno("mkdir", folder);
  }
  // mkdir's mode passes through the umask; the folder must be exactly 0700.
  if (::chmod(folder.c_str(), 0700) != 0) throwErrno("chmod", folder);
}

}  // namespace tessel::platform
