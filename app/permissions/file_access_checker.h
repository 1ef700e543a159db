#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/permissions/file_access.h"

namespace tessel::app {

// Lists a folder's entries and throws away the listing; a failure throws, a std::system_error
// carrying the errno when the system gave one.
using FolderLister = std::function<void(const std::filesystem::path& folder)>;

// Lists `folder` with opendir/readdir.
void listFolder(const std::filesystem::path& folder);

// Finds out, by listing a folder, whether the app may read it (macOS guards Desktop, Documents and
// Downloads). Synchronous file-system calls on the caller's thread.
class FileAccessPermissionChecker {
 public:
  explicit FileAccessPermissionChecker(FolderLister lister = listFolder);

  // Desktop, Documents and Downloads under `home`, in that order, each probed, titled in the
  // user's language.
  std::vector<FileAccessCheck> standardLocations(const std::filesystem::path& home) const;
  // The same three, each notChecked, without touching the disk.
  static std::vector<FileAccessCheck> uncheckedStandardLocations(const std::filesystem::path& home);
  // One folder: missing when nothing is there or it is no folder (a link is followed), accessible
  // when it lists, denied when listing fails with EACCES or EPERM, unavailable on any other
  // failure. The title and location are kept as given.
  FileAccessCheck check(std::string title, std::filesystem::path url) const;

 private:
  FileAccessState probe(const std::filesystem::path& folder) const;

  FolderLister lister_;
};

}  // namespace tessel::app
