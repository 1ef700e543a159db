/*
 * Turns the errno of a failed call into an exception.
 */
#include "platform/errno_error.h"

#include <cerrno>
#include <string>
#include <system_error>

namespace tessel::platform {

void throwErrno(std::string_view call, const std::filesystem::path& subject) {
  // Saved first, since building the text may allocate and change errno.
  int error = errno;
  std::string what(call);
  if (!subject.empty()) what += " " + subject.string();
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace tessel::platform
