/*
 * Opens code files and reads them whole into memory through the open descriptor.
 */
#include "platform/code_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

#include "platform/code_signing_error.h"

namespace tessel::platform {
namespace {

constexpr std::size_t kMaxCodeBytes = std::size_t{1} << 30;

}  // namespace

std::string readDescriptor(int fd, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throwErrno("fstat", name);
  if (!S_ISREG(st.st_mode)) throw CodeSigningError(name + " is not a regular file");
  std::string content;
  char buffer[65536];
  for (;;) {
    // The bytes read so far are the next offset, so a short read simply continues where it ended.
    ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("read", name);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append: exactly 1 GiB passes, and the excess held is at most one buffer.
    if (content.size() > kMaxCodeBytes) throw CodeSigningError(name + " is too large");
  }
}

FileDescriptor openCode(const std::filesystem::path& path, bool followLink) {
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer; readDescriptor then refuses it
  // by type.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW);
  FileDescriptor fd(::open(path.c_str(), flags));
  if (!fd) throwErrno("open", path);
  return fd;
}

}  // namespace tessel::platform
