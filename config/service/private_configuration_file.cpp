/*
 * Reads and replaces configuration files through the platform's guarded read and atomic write,
 * turning selected failures into translated validation errors. The strict read limits owner and
 * permissions and reports why it refused; the lenient one gives no value on failure. Writing sorts
 * errors by the step that failed, so a caller must expect both validation and system errors.
 */
#include "config/service/private_configuration_file.h"

#include <exception>

#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

std::string_view refusalMessage(platform::GuardedReadRefusal reason,
                                const PrivateFileRefusals& refusals) {
  switch (reason) {
    case platform::GuardedReadRefusal::symbolicLink:
    case platform::GuardedReadRefusal::notRegularFile:
      return refusals.notRegularFile;
    case platform::GuardedReadRefusal::foreignOwner:
      return refusals.foreignOwner;
    // Leaves the switch for the shared return below, so every path yields a message key.
    case platform::GuardedReadRefusal::permissionsTooBroad:
      break;
  }
  return refusals.permissionsTooBroad;
}

}  // namespace

std::string readOwnerOnlyRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                     const PrivateFileRefusals& refusals) {
  try {
    // Only a guard's refusal is translated here; a missing or oversized file keeps its own
    // exception type, which callers can tell apart.
    return platform::readFile(
        file, {.ownerOnly = true, .closedToOthers = true, .maxBytes = maxBytes});
  } catch (const platform::GuardedReadRefused& refused) {
    throw ValidationError(L10n::text(refusalMessage(refused.reason, refusals)));
  }
}

std::string readPrivateRegularFile(const std::filesystem::path& file) {
  return readOwnerOnlyRegularFile(file, kMaximumConfigurationFileSize,
                                  kKestrelConfigurationRefusals);
}

void writePrivateAtomically(const std::string& data, const std::filesystem::path& target) {
  try {
    platform::writeFileAtomically(target, data,
                                  {.mode = 0600,
                                   .syncToDisk = true,
                                   .createParents = true,
                                   .privateFolder = true});
  } catch (const platform::AtomicWriteError& error) {
    // Folder creation and the folder flush after the rename pass on as they are.
    if (error.step == platform::AtomicWriteStep::replaceTarget) {
      throw ValidationError(formatMessage(L10n::text(kUnableToReplaceKestrelConfiguration),
                                          {error.code().message()}));
    }
    if (platform::isTemporaryStep(error.step)) {
      throw ValidationError(L10n::text(kUnableToCreateTemporaryKestrelConfiguration));
    }
    // Rethrows the caught error itself, so its step and error code reach the caller intact.
    throw;
  }
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
  try {
    // Sets no owner or permission condition, unlike the strict read, but keeps the size limit.
    return platform::readFile(file, {.maxBytes = kMaximumConfigurationFileSize});
  } catch (const std::exception&) {
    // Missing, refused and oversized files all end here, so a caller cannot learn the cause.
    return std::nullopt;
  }
}

}  // namespace tessel::config
