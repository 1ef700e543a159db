/*
 * Gives each kind of update refusal a fixed name, with rawValue as the one source for both what()
 * and PrintTo.
 */
#include "update/update_error.h"

namespace tessel::update {

const char* rawValue(TesselUpdateError::Kind kind) {
  switch (kind) {
    case TesselUpdateError::Kind::invalidManifest:
      return "invalidManifest";
    case TesselUpdateError::Kind::environmentMismatch:
      return "environmentMismatch";
    case TesselUpdateError::Kind::downloadFailed:
      return "downloadFailed";
    case TesselUpdateError::Kind::invalidArtifact:
      return "invalidArtifact";
    case TesselUpdateError::Kind::unsafeLocation:
      return "unsafeLocation";
    case TesselUpdateError::Kind::busy:
      return "busy";
    case TesselUpdateError::Kind::needsAttention:
      return "needsAttention";
  }
  return "unknown";
}

// The name is a string literal, so the pointer stays valid after the exception is gone and nothing
// here can throw.
const char* TesselUpdateError::what() const noexcept { return rawValue(kind_); }

void PrintTo(TesselUpdateError::Kind kind, std::ostream* out) { *out << rawValue(kind); }

}  // namespace tessel::update
