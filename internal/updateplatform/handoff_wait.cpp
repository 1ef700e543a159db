/*
 * Polls for the file with which an opened app reports that it has taken over, and accepts it only
 * for the expected transaction and version. Only a missing file is waited for; one that is there
 * is judged on the first read, and a bad one ends the wait at once.
 */
#include "internal/updateplatform/handoff_wait.h"

#include <cerrno>
#include <system_error>

#include "internal/updateengine/message_format.h"
#include "internal/updateengine/version.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateplatform/darwin_driver.h"
#include "internal/updateplatform/driver_crash_points.h"
#include "internal/updateplatform/driver_messages.h"
#include "internal/updateplatform/private_paths.h"
#include "platform/guarded_read.h"

namespace tessel::updateplatform {
namespace {

// The hand-off's bytes; none while the file does not exist.
std::optional<std::string> readHandoff(const std::string& path) {
  platform::ReadPolicy policy;
  policy.maxBytes = kPrivateFileLimit;
  try {
    return platform::readFile(path, policy);
  } catch (const std::system_error& error) {
    // Absence is the one error turned into "not yet"; the rest reach the caller unchanged.
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

}  // namespace

MacOSHandoff waitForMacOSHandoff(const context::Context& ctx, const std::string& path, const std::string& transactionID,
                                 const std::string& wanted, std::chrono::nanoseconds budget) {
  const auto deadline = ctx.clock().now() + budget;
  for (;;) {
    faulthooks::crashPoint(kHandoffWaitRound);
    // Checked before each read, so a budget of zero throws without looking at the file. With 60
    // seconds and pauses of 250 milliseconds there are at most 240 reads.
    if (ctx.clock().now() >= deadline) throw base::Error(kHandoffTimeout);
    std::optional<std::string> bytes = readHandoff(path);
    if (!bytes) {
      ctx.sleepFor(kHandoffPollInterval);
      continue;
    }
    MacOSHandoff handoff;
    try {
      // A half-written file is not read again but fails here, so the writer has to put the
      // complete hand-off in place in one step.
      handoff = decodeMacOSHandoff(*bytes);
    } catch (const std::exception& error) {
      throw updateengine::wrapIn(kParseHandoff, {}, error);
    }
    if (handoff.schemaVersion != 1 || handoff.transactionID != transactionID) {
      throw base::Error(kHandoffOtherTransaction);
    }
    // Both sides are normalised for the comparison only; the error shows them as they were given.
    if (updateengine::NormalizeVersion(handoff.targetVersion) != updateengine::NormalizeVersion(wanted)) {
      throw base::Error(updateengine::fillIn(kHandoffVersionMismatch, {handoff.targetVersion, wanted}));
    }
    return handoff;
  }
}

}  // namespace tessel::updateplatform
