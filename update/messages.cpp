/*
 * Turns a failed update into the English text shown to the user. A stored exception is rethrown so
 * that its type can be inspected, and an update error is then reduced to its kind, which a switch
 * maps to a text.
 */
#include "update/messages.h"

#include "base/cancellation.h"

namespace tessel::update {

std::span<const std::string_view> updateMessages() {
  static constexpr std::string_view kMessages[] = {TESSEL_UPDATE_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

std::string_view updateErrorMessage(TesselUpdateError::Kind kind) {
  switch (kind) {
    case TesselUpdateError::Kind::unsafeLocation:
      return kUpdateUnsafeLocation;
    case TesselUpdateError::Kind::busy:
      return kUpdateBusy;
    case TesselUpdateError::Kind::needsAttention:
      return kPreviousUpdateNeedsAttention;
    // These kinds share the general text. Naming them instead of using a default lets the compiler
    // warn when a new kind has no case.
    case TesselUpdateError::Kind::invalidManifest:
    case TesselUpdateError::Kind::environmentMismatch:
    case TesselUpdateError::Kind::downloadFailed:
    case TesselUpdateError::Kind::invalidArtifact:
      break;
  }
  return kUpdateNotCompleted;
}

std::string_view updateErrorMessage(std::exception_ptr error) {
  try {
    // Rethrowing a null pointer is undefined, so an empty one skips to the general text.
    if (error) std::rethrow_exception(error);
  } catch (const TesselUpdateError& update) {
    return updateErrorMessage(update.kind());
  } catch (const base::CancellationError&) {
    return kUpdateCancelled;
  } catch (...) {
  }
  return kUpdateNotCompleted;
}

}  // namespace tessel::update
