/*
 * Opens, writes and closes output files through POSIX calls and turns errno into an Error that
 * names the path.
 */
#include "pptxcheck/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessel::pptxcheck {

OutputFile::OutputFile(std::string path, unsigned mode) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd_ < 0) throw systemError("open", path_, errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Error> OutputFile::close() {
  int fd = fd_;
  // Forgotten before the close, so the destructor cannot close the same number again once it may
  // belong to another file.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return systemError("close", path_, errno);
  return std::nullopt;
}

std::optional<Error> writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemError("write", path, errno);
    // A write may take fewer bytes than asked: after 4 of 10 the loop goes on with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

}  // namespace tessel::pptxcheck
