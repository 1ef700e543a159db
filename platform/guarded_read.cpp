#include "platform/guarded_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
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

// The first rule of `policy` that `status` breaks; none when it keeps them all.
std::optional<GuardedReadRefusal> brokenRule(const struct stat& status, const ReadPolicy& policy) {
  if (policy.noFollow && S_ISLNK(status.st_mode)) return GuardedReadRefusal::symbolicLink;
  if (policy.regularOnly && !S_ISREG(status.st_mode)) return GuardedReadRefusal::notRegularFile;
  if (policy.ownerOnly && status.st_uid != ::geteuid()) return GuardedReadRefusal::foreignOwner;
  if (policy.closedToOthers && (status.st_mode & 077) != 0) {
    return GuardedReadRefusal::permissionsTooBroad;
  }
  return std::nullopt;
}

int refusalCode(GuardedReadRefusal reason, const struct stat& status) {
  switch (reason) {
    case GuardedReadRefusal::symbolicLink:
      return ELOOP;
    case GuardedReadRefusal::notRegularFile:
      return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    case GuardedReadRefusal::foreignOwner:
    case GuardedReadRefusal::permissionsTooBroad:
      break;
  }
  return EACCES;
}

void enforce(const struct stat& status, const ReadPolicy& policy,
             const std::filesystem::path& file) {
  if (std::optional<GuardedReadRefusal> rule = brokenRule(status, policy)) {
    throw GuardedReadRefused(*rule, file, refusalCode(*rule, status));
  }
}

// Checks the opened descriptor and reads it to its end, or to maxBytes when `headOnly`.
std::string readOpened(const FileDescriptor& fd, const std::filesystem::path& file,
                       const std::function<void(const struct stat&)>& check,
                       std::size_t maxBytes, bool headOnly = false) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throwErrno("fstat", file);
  check(st);
  if (!headOnly && st.st_size > 0 && static_cast<std::size_t>(st.st_size) > maxBytes) {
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
    if (content.size() > maxBytes) {
      if (!headOnly) throwTooLarge(file, maxBytes);
      content.resize(maxBytes);
      return content;
    }
  }
}

}  // namespace

GuardedReadRefused::GuardedReadRefused(GuardedReadRefusal reason, const std::filesystem::path& file,
                                       int code)
    : std::system_error(code, std::generic_category(), "read " + file.string()), reason(reason) {}

std::string readFile(const std::filesystem::path& file, const ReadPolicy& policy) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (policy.noFollow ? O_NOFOLLOW : 0);
  FileDescriptor fd(::open(file.c_str(), flags));
  if (!fd) {
    // The open refuses a link (ELOOP), a socket (ENXIO) or another account's file (EACCES)
    // before the descriptor could be checked; the item itself tells which rule it breaks.
    int error = errno;
    struct stat status;
    int found = policy.noFollow ? ::lstat(file.c_str(), &status) : ::stat(file.c_str(), &status);
    if (found == 0) enforce(status, policy, file);
    errno = error;
    throwErrno("open", file);
  }
  auto check = [&](const struct stat& status) { enforce(status, policy, file); };
  return readOpened(fd, file, check, policy.maxBytes, policy.headOnly);
}

std::string readGuarded(const std::filesystem::path& file,
                        const std::function<void(const struct stat&)>& check,
                        std::size_t maxBytes) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throwErrno("open", file);
  return readOpened(fd, file, check, maxBytes);
}

}  // namespace tessel::platform
