#include "launchers/service-launcher/service_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launchers/service-launcher/target_signature.h"

namespace tessel::service_launcher {
namespace {

constexpr std::size_t suffixLength = sizeof suffix - 1;
constexpr std::size_t bundleMarkerLength = sizeof bundleMarker - 1;

bool equals(const char* text, const char* expected) { return std::strcmp(text, expected) == 0; }

// The executable path as the loader knows it; Linux reports it with every link resolved.
void readLoaderPath(char (&buffer)[pathBufferSize]) {
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A result that fills the buffer may have been cut short, and leaves no room for the NUL.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) reject();
  buffer[length] = '\0';
}

// realpath writes up to PATH_MAX (4096) bytes into a caller's buffer, more than ours holds, so
// it allocates the result and only a path that fits is kept.
void resolvePath(const char* path, char (&buffer)[pathBufferSize]) {
  char* resolved = ::realpath(path, nullptr);
  if (resolved == nullptr) reject();
  std::size_t length = std::strlen(resolved);
  if (length >= sizeof buffer) {
    std::free(resolved);
    reject();
  }
  std::memcpy(buffer, resolved, length + 1);
  std::free(resolved);
}

// The length of the bundle path that `resolved` starts with (ending in ".app"), when the
// launcher lies at <bundle>/Contents/Helpers/TesselServiceLauncher.
std::size_t bundlePathLength(const char* resolved) {
  std::size_t length = std::strlen(resolved);
  if (length < suffixLength + bundleMarkerLength) reject();
  std::size_t bundleLength = length - suffixLength;
  if (std::memcmp(resolved + bundleLength, suffix, suffixLength) != 0) reject();
  if (std::memcmp(resolved + bundleLength - bundleMarkerLength, bundleMarker,
                  bundleMarkerLength) != 0) {
    reject();
  }
  return bundleLength;
}

void formatCorePath(const char* resolved, std::size_t bundleLength,
                    char (&buffer)[pathBufferSize]) {
  int written = std::snprintf(buffer, sizeof buffer, corePathFormat,
                              static_cast<int>(bundleLength), resolved);
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof buffer) reject();
}

// Opens the Core for the signature check and the exec, so both see the same file. O_NOFOLLOW
// keeps a link swapped in after lstat out; O_NONBLOCK keeps a FIFO from blocking the open.
// O_CLOEXEC is safe for fexecve here because the Core must be an ELF image (the signature check
// refuses anything else): only a script would need the descriptor to survive the exec.
int openCore(const char* corePath) {
  int fd = ::open(corePath, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) reject();
  return fd;
}

}  // namespace

void reject() {
  // One write, so the line reaches launchd's log whole; nothing is retried.
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
  ::_exit(rejectStatus);
}

bool acceptedArguments(int argc, char* const argv[]) {
  if (argc != 3) return false;
  return (equals(argv[1], "service") && equals(argv[2], "launch-core")) ||
         (equals(argv[1], "tunnel") && equals(argv[2], "launch"));
}

void launchService(int argc, char* const argv[]) {
  if (!acceptedArguments(argc, argv)) reject();

  char loaderPath[pathBufferSize];
  readLoaderPath(loaderPath);
  char resolvedPath[pathBufferSize];
  resolvePath(loaderPath, resolvedPath);
  std::size_t bundleLength = bundlePathLength(resolvedPath);
  char corePath[pathBufferSize];
  formatCorePath(resolvedPath, bundleLength, corePath);

  struct stat status;
  if (::lstat(corePath, &status) != 0 || !S_ISREG(status.st_mode)) reject();
  if (::access(corePath, X_OK) != 0) reject();
  int core = openCore(corePath);
  if (!valid_target_signature(core)) reject();

  char* coreArguments[] = {const_cast<char*>(coreProgramName), argv[1], argv[2], nullptr};
  // The checked descriptor is what runs: a file replaced at corePath meanwhile is not.
  ::fexecve(core, coreArguments, environ);
  reject();
}

}  // namespace tessel::service_launcher
