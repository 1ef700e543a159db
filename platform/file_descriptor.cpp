#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessel::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void FileDescriptor::close() {
  int fd = release();
  // Linux releases the descriptor even when close reports EINTR, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "close");
  }
}

}  // namespace tessel::platform
