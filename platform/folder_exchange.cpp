/*
 * Has the kernel swap two names in one call; relative paths start from the current working
 * directory.
 */
#include "platform/folder_exchange.h"

#include <fcntl.h>
#include <stdio.h>

#include "platform/errno_error.h"

namespace tessel::platform {

void exchangePaths(const std::filesystem::path& first, const std::filesystem::path& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    throwErrno("renameat2", first);
  }
}

}  // namespace tessel::platform
