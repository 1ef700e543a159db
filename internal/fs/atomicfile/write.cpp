/*
 * Turns the platform's atomic write into one with the arbiter's fixed policy and error texts.
 * Write checks the path, lets the platform do the steps, and translates an AtomicWriteError by the
 * step it names, adding what went wrong in the cleanup. The fault hooks sit on both sides of the
 * rename: one is passed in as a callback before it, the other is called after the platform's write
 * has returned.
 */
#include "internal/fs/atomicfile/write.h"

#include <cerrno>
#include <vector>

#include "base/error.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/fs/atomicfile/messages.h"
#include "platform/atomic_file.h"

namespace tessel::atomicfile {
namespace {

using platform::AtomicWriteStep;

// The words this writer puts before a platform failure of `step`.
base::Error describe(AtomicWriteStep step, const std::system_error& error) {
  switch (step) {
    case AtomicWriteStep::prepareFolder:
      return base::wrap(kCreateDirectory, error);
    case AtomicWriteStep::createTemporary:
      return base::wrap(kCreateTemp, error);
    case AtomicWriteStep::setTemporaryMode:
      return base::wrap(kSetTempMode, error);
    case AtomicWriteStep::writeTemporary:
      return base::wrap(kWriteTemp, error);
    case AtomicWriteStep::syncTemporary:
      return base::wrap(kSyncTemp, error);
    case AtomicWriteStep::closeTemporary:
      return base::wrap(kCloseTemp, error);
    case AtomicWriteStep::replaceTarget:
      return base::wrap(kReplace, error);
    case AtomicWriteStep::openFolder:
      // The folder is opened and flushed as part of the replacement, so two prefixes are put on:
      // "replace atomic file: open atomic file parent directory: ...".
      return base::wrap(kReplace, base::wrap(kOpenParent, error));
    case AtomicWriteStep::syncFolder:
      return base::wrap(kReplace, base::wrap(kSyncParent, error));
    case AtomicWriteStep::removeTemporary:
      return base::wrap(kRemoveTemp, error);
  }
  // Reached only by a step value outside the cases above; the function still has to return an
  // error.
  return base::wrap(kReplace, error);
}

// Fails the write the fault plan names, as a failed rename of its filled temporary.
void injectWriteFault(const std::filesystem::path&) {
  // Thrown as the platform's own error type with the step replaceTarget, so it takes the same way
  // through Write's handler as a real failure and gets the prefix "replace atomic file".
  if (auto fault = faulthooks::failWriteBeforeReplace()) {
    throw platform::AtomicWriteError(AtomicWriteStep::replaceTarget, EIO, *fault);
  }
}

base::Error describeCleanup(const platform::AtomicCleanupFailure& failure) {
  // Closing during cleanup has its own words, to tell it from a failed close in the normal course
  // of the write.
  if (failure.step == AtomicWriteStep::closeTemporary) {
    return base::wrap(kCloseTempDuringCleanup, failure.error);
  }
  return describe(failure.step, failure.error);
}

}  // namespace

void Write(const std::filesystem::path& path, std::string_view bytes, mode_t permissions) {
  if (path.empty()) throw base::Error(kPathRequired);
  try {
    platform::writeFileAtomically(path, bytes,
                                  {.mode = static_cast<mode_t>(permissions & 0777),
                                   .syncToDisk = true,
                                   .createParents = true,
                                   .privateFolder = true,
                                   .temporaryPrefix = kTemporaryPrefix,
                                   .beforeReplace = faulthooks::kEnabled ? &injectWriteFault : nullptr});
    // Reached only when the platform's write returned normally, so failed writes do not count as
    // renames.
    faulthooks::afterReplace();
  } catch (const platform::AtomicWriteError& error) {
    // The step that failed goes first and the cleanup failures follow in their order, so the cause
    // leads the joined text.
    std::vector<base::Error> errors{describe(error.step, error)};
    for (const auto& failure : error.cleanup) errors.push_back(describeCleanup(failure));
    throw base::join(errors);
  }
}

}  // namespace tessel::atomicfile
