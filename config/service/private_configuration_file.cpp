#include "config/service/private_configuration_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

void checkOwnerOnlyRegularFile(const struct stat& status, const PrivateFileRefusals& refusals) {
  if (!S_ISREG(status.st_mode)) throw ValidationError(L10n::text(refusals.notRegularFile));
  if (status.st_uid != ::getuid()) throw ValidationError(L10n::text(refusals.foreignOwner));
  if ((status.st_mode & 077) != 0) throw ValidationError(L10n::text(refusals.permissionsTooBroad));
}

}  // namespace

std::string readOwnerOnlyRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                     const PrivateFileRefusals& refusals) {
  auto check = [&](const struct stat& status) { checkOwnerOnlyRegularFile(status, refusals); };
  try {
    return platform::readGuarded(file, check, maxBytes);
  } catch (const std::system_error&) {
    // The open refuses a link (ELOOP), a socket (ENXIO) or another account's file (EACCES)
    // before any check could run; the item itself says which refusal the user should read.
    struct stat status;
    if (::lstat(file.c_str(), &status) == 0) check(status);
    throw;
  }
}

std::string readPrivateRegularFile(const std::filesystem::path& file) {
  return readOwnerOnlyRegularFile(file, kMaximumConfigurationFileSize,
                                  kKestrelConfigurationRefusals);
}

void writePrivateAtomically(const std::string& data, const std::filesystem::path& target) {
  try {
    platform::writeFileAtomically(target, data,
                                  {.mode = 0600, .syncToDisk = true, .createParents = true});
  } catch (const platform::AtomicWriteError& error) {
    // Folder creation and the folder flush after the rename pass on as they are.
    if (error.step == platform::AtomicWriteStep::replaceTarget) {
      throw ValidationError(formatMessage(L10n::text(kUnableToReplaceKestrelConfiguration),
                                          {error.code().message()}));
    }
    if (error.step == platform::AtomicWriteStep::writeTemporary) {
      throw ValidationError(L10n::text(kUnableToCreateTemporaryKestrelConfiguration));
    }
    throw;
  }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status;
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tessel::config
