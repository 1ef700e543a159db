/*
 * Finds the path the program was started by and hashes the image it is running. The two come from
 * separate kernel sources, so runningImageSHA256 compares device and inode to tie a path to the
 * image before it hashes anything.
 */
#include "cmd/kestrel-arbiter/own_executable.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/error.h"
#include "base/sha256.h"
#include "platform/code_file.h"
#include "platform/file_descriptor.h"

namespace tessel::arbitercmd {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRunningImage = "/proc/self/exe";

struct stat statOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::system_error(errno, std::system_category(), "fstat");
  return st;
}

}  // namespace

fs::path startedPath() {
  // getauxval returns 0 for a missing entry, which becomes the null pointer tested next.
  const char* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0') return {};
  std::error_code error;
  fs::path absolute = fs::absolute(started, error);
  return error ? fs::path() : absolute;
}

std::string runningImageSHA256(const fs::path& path) {
  platform::FileDescriptor image(::open(kRunningImage, O_RDONLY | O_CLOEXEC));
  if (!image) throw std::system_error(errno, std::system_category(), kRunningImage);
  platform::FileDescriptor named = platform::openCode(path, /*followLink=*/false);
  struct stat running = statOf(image.get());
  struct stat atPath = statOf(named.get());
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  // The resolved path also exposes a link in a parent folder. Inode numbers are unique only within
  // one device, so both numbers must match.
  if (!S_ISREG(atPath.st_mode) || error || resolved != path.lexically_normal() ||
      running.st_dev != atPath.st_dev || running.st_ino != atPath.st_ino) {
    throw base::Error(path.string() + " is not the running program");
  }
  return base::sha256Hex(platform::readDescriptor(image.get(), kRunningImage));
}

}  // namespace tessel::arbitercmd
