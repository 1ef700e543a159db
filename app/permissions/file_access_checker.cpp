/*
 * Finds out whether folders are readable by actually listing them. The public checks all go
 * through probe, which calls the injected lister and turns its exceptions into a FileAccessState,
 * so listing failures never reach the caller. The unchecked list supplies titles and paths, and
 * standardLocations fills in the states.
 */
#include "app/permissions/file_access_checker.h"

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/messages.h"
#include "config/l10n.h"

namespace tessel::app {
namespace {

// Each name serves twice, as the text key of the title and as the folder name under home; the
// array order is the result order.
constexpr std::string_view kStandardFolders[] = {kDesktopFolder, kDocumentsFolder,
                                                 kDownloadsFolder};

bool isPermissionError(const std::system_error& error) {
  const std::error_category& category = error.code().category();
  // Error numbers mean EACCES or EPERM only in these two categories; the same value from another
  // category is not a refusal.
  if (category != std::generic_category() && category != std::system_category()) return false;
  return error.code().value() == EACCES || error.code().value() == EPERM;
}

}  // namespace

void listFolder(const std::filesystem::path& folder) {
  // The deleter closes the stream on every exit, including the throw below, and is not run for a
  // null stream.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), ::closedir);
  if (!stream)
    throw std::system_error(errno, std::generic_category(), "opendir " + folder.string());
  // readdir returns null both at the end and on failure, and sets errno only on failure. Without
  // this reset, an old errno would make a complete listing look failed.
  errno = 0;
  while (::readdir(stream.get()) != nullptr) {
  }
  if (errno != 0)
    throw std::system_error(errno, std::generic_category(), "readdir " + folder.string());
}

FileAccessPermissionChecker::FileAccessPermissionChecker(FolderLister lister)
    : lister_(std::move(lister)) {}

std::vector<FileAccessCheck> FileAccessPermissionChecker::standardLocations(
    const std::filesystem::path& home) const {
  std::vector<FileAccessCheck> folders = uncheckedStandardLocations(home);
  for (FileAccessCheck& folder : folders) folder.state = probe(folder.url);
  return folders;
}

std::vector<FileAccessCheck> FileAccessPermissionChecker::uncheckedStandardLocations(
    const std::filesystem::path& home) {
  std::vector<FileAccessCheck> folders;
  for (std::string_view name : kStandardFolders) {
    folders.push_back(
        FileAccessCheck{config::L10n::text(name), home / name, FileAccessState::notChecked});
  }
  return folders;
}

FileAccessCheck FileAccessPermissionChecker::check(std::string title,
                                                   std::filesystem::path url) const {
  // Probed before the return statement moves url away.
  FileAccessState state = probe(url);
  return FileAccessCheck{std::move(title), std::move(url), state};
}

FileAccessState FileAccessPermissionChecker::probe(const std::filesystem::path& folder) const {
  std::error_code ignored;
  // The error_code overload reports by value, so this test does not throw outside the try block.
  if (!std::filesystem::is_directory(folder, ignored)) return FileAccessState::missing;
  try {
    lister_(folder);
    return FileAccessState::accessible;
  } catch (const std::system_error& error) {
    return isPermissionError(error) ? FileAccessState::denied : FileAccessState::unavailable;
  } catch (...) {
    // Catches what a custom lister may throw besides system errors, and the bad_function_call of
    // an empty one.
    return FileAccessState::unavailable;
  }
}

}  // namespace tessel::app
