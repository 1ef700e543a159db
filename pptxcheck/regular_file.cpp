/*
 * Owns a descriptor whose close failure can be reported, and hands one out only after fstat has
 * shown a regular file.
 */
#include "pptxcheck/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // The moved-from object counts as closed, so its destructor leaves the descriptor alone.
  other.fd_ = -1;
}

std::size_t ReadableFile::readSome(char* buffer, std::size_t size) const {
  while (true) {
    ssize_t got = ::read(fd_, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw systemError("read", path_, errno);
  }
}

std::optional<Error> ReadableFile::close() {
  if (fd_ < 0) return std::nullopt;
  int fd = fd_;
  // Cleared first, so neither a second call nor the destructor closes a number that may have been
  // reused.
  fd_ = -1;
  // On Linux an interrupted close has already released the descriptor, so EINTR is no failure.
  if (::close(fd) != 0 && errno != EINTR) return systemError("close", path_, errno);
  return std::nullopt;
}

ReadableFile openRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throwJoined({systemError("open", path, errno), Error(kRegularFileRequired)});
  // From here the descriptor has an owner that closes it on each throw below.
  ReadableFile file(fd, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    Error inquiry = systemError("fstat", path, errno);
    throwJoined({inquiry, file.close(), Error(kRegularFileRequired)});
  }
  if (!S_ISREG(status.st_mode)) throwJoined({file.close(), Error(kRegularFileRequired)});
  return file;
}

}  // namespace tessel::pptxcheck
