/*
 * Reads whole files and rewrites one only when its bytes differ, so repeated runs leave
 * modification times alone. The writer first compares the bytes on disk with the wanted ones, then
 * either corrects the mode or replaces the file. Failing system calls here surface as
 * std::system_error.
 */
#include "bundle/bundle_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace tessel::bundle {
namespace {

// Takes the cause from errno, so call it directly after the failing system call.
[[noreturn]] void failWithErrno(const std::string& what, const std::filesystem::path& file) {
  throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

// The content of `file` when it is a regular file (a link is not followed); none otherwise.
std::optional<std::string> currentContent(const std::filesystem::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return readWholeFile(file);
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& file) {
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) failWithErrno("cannot open", file);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // EINTR means a signal arrived before any byte was read, so the read is repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) failWithErrno("cannot read", file);
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

bool writeFileIfChanged(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  // A missing file or a link yields no value, which equals no byte string, not even an empty one;
  // an empty file is therefore still created.
  if (currentContent(file) == bytes) {
    if (::chmod(file.c_str(), mode) != 0) failWithErrno("cannot change the mode of", file);
    return false;
  }
  std::filesystem::create_directories(file.parent_path());
  platform::writeFileAtomically(file, bytes, {.mode = mode, .syncToDisk = false});
  return true;
}

}  // namespace tessel::bundle
