#include "platform/guarded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {
namespace {

[[noreturn]] void throwTooLarge(const std::filesystem::path& file, std::size_t maxBytes) {
  throw GuardedReadTooLarge(file.string() + " holds more than " + std::to_string(maxBytes) +
                            " bytes");
}

void clearNonBlocking(int fd, const std::filesystem::path& file) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) throwErrno("fcntl", file);
}

}  // namespace

std::string readGuarded(const std::filesystem::path& file,
                        const std::function<void(const struct stat&)>& check,
                        std::size_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throwErrno("open", file);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throwErrno("fstat", file);
  check(st);
  if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) > maxBytes) {
    throwTooLarge(file, maxBytes);
  }
  clearNonBlocking(fd.get(), file);

  // The size may change after fstat (or be 0 for generated files), so the bound is kept while
  // reading: one byte past it is enough to know the file is too large.
  std::string content;
  char buffer[65536];
  for (;;) {
    std::size_t room = maxBytes - content.size();
    std::size_t wanted = room < sizeof buffer ? room + 1 : sizeof buffer;
    ssize_t got = ::read(fd.get(), buffer, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      throwErrno("read", file);
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > maxBytes) throwTooLarge(file, maxBytes);
  }
}

}  // namespace tessel::platform
