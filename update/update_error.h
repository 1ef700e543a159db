#pragma once

#include <exception>
#include <ostream>

namespace tessel::update {

// The one error the update client throws for its own refusals. It carries no text: the state
// model shows a message by kind.
class TesselUpdateError : public std::exception {
 public:
  enum class Kind {
    // The release manifest is missing, malformed or not acceptable.
    invalidManifest,
    // The manifest belongs to another deployment environment.
    environmentMismatch,
    // The disk image cannot be fetched.
    downloadFailed,
    // The disk image, the staged bundle or the Core's update command was refused.
    invalidArtifact,
    // The running bundle cannot be replaced where it lies, or a staged file is not what it must be.
    unsafeLocation,
    // The Core or its services are not idle.
    busy,
    // An earlier update transaction or freeze is unfinished or inconsistent.
    needsAttention,
  };

  explicit TesselUpdateError(Kind kind) : kind_(kind) {}

  Kind kind() const { return kind_; }
  // The kind's name.
  const char* what() const noexcept override;

  bool operator==(const TesselUpdateError& other) const { return kind_ == other.kind_; }

 private:
  Kind kind_;
};

// The kind's name, for logs and test output.
const char* rawValue(TesselUpdateError::Kind kind);
void PrintTo(TesselUpdateError::Kind kind, std::ostream* out);

}  // namespace tessel::update
