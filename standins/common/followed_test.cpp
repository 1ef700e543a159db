/*
 * Reads from the environment which test process to follow, and opens a pidfd through which the end
 * of a process can be awaited.
 */
#include "standins/common/followed_test.h"

#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tessel::standins {

std::optional<pid_t> followedTestProcess() {
  const char* text = ::getenv(kFollowedTestVariable);
  if (text == nullptr) return std::nullopt;
  pid_t pid = 0;
  const char* end = text + std::strlen(text);
  auto [stop, error] = std::from_chars(text, end, pid);
  // The whole text must be the number: "12x" stops at the x, short of `end`, and is refused. "0"
  // and "-5" parse but fail the range test.
  if (error != std::errc() || stop != end || pid <= 0) return std::nullopt;
  return pid;
}

platform::FileDescriptor openProcessDescriptor(pid_t pid) {
  platform::FileDescriptor descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!descriptor) {
    throw std::system_error(errno, std::system_category(), "pidfd_open " + std::to_string(pid));
  }
  return descriptor;
}

}  // namespace tessel::standins
