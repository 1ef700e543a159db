#include "internal/component/managed_executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/error.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "base/text.h"
#include "internal/component/messages.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::component {
namespace {

[[noreturn]] void refuseType() { throw base::Error(std::string(kNotRegularFile)); }

// Opens the entry itself. When the open fails, the entry's own status decides: a link, pipe or
// socket is refused by type and a missing entry reports lstat's error, as a look at the entry
// would.
platform::FileDescriptor openEntry(const std::filesystem::path& executable) {
  platform::FileDescriptor fd(
      ::open(executable.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd) return fd;
  int openError = errno;
  struct stat status;
  if (::lstat(executable.c_str(), &status) != 0) platform::throwErrno("lstat", executable);
  if (!S_ISREG(status.st_mode)) refuseType();
  errno = openError;
  platform::throwErrno("open", executable);
}

// The lower-case hexadecimal SHA-256 of everything `fd` holds. The bound is kept while reading
// too, since the file may grow after its size was checked.
std::string sha256HexOf(const platform::FileDescriptor& fd, const std::filesystem::path& file) {
  base::Sha256 hasher;
  std::int64_t total = 0;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) platform::throwErrno("read", file);
    total += got;
    if (total > kMaxExecutableBytes) throw base::Error(std::string(kUnexpectedlyLarge));
    hasher.update(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  return base::hexEncode(hasher.finish());
}

}  // namespace

void verifyManagedExecutable(const std::filesystem::path& executable, const std::string& sha256) {
  platform::FileDescriptor fd = openEntry(executable);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) platform::throwErrno("fstat", executable);
  if (!S_ISREG(status.st_mode)) refuseType();
  if (status.st_size > kMaxExecutableBytes) throw base::Error(std::string(kUnexpectedlyLarge));
  std::string got = sha256HexOf(fd, executable);
  if (got != base::asciiLowercased(sha256)) {
    throw base::Error(std::string(kSha256Mismatch) + got + std::string(kSha256MismatchWant) +
                      sha256);
  }
}

}  // namespace tessel::component
