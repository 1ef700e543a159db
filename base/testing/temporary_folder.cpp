/*
 * Makes a uniquely named folder on construction and deletes its tree on destruction, first giving
 * the owner back access to the folders in it.
 */
#include "base/testing/temporary_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace tessel::testing {

TemporaryFolder::TemporaryFolder() {
  // mkdtemp overwrites the six X characters in place, so it needs this writable copy of the
  // pattern.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessel-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // The chmod comes before increment enters the folder. Links are skipped because chmod would
    // change their targets.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, error);
}

}  // namespace tessel::testing
