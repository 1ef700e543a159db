#include "standins/kestrel/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_descriptor.h"

namespace tessel::standins {

std::string readFileBytes(const std::filesystem::path& file, std::size_t maxBytes) {
  platform::FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(descriptor.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw std::system_error(errno, std::generic_category(), "read " + file.string());
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > maxBytes) {
      throw std::system_error(EFBIG, std::generic_category(), "read " + file.string());
    }
  }
}

}  // namespace tessel::standins
