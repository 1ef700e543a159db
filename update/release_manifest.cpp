/*
 * Parses the release manifest and refuses a document that breaks its rules. The checks run from
 * the outside in: byte length, JSON syntax, allowed keys, environment, and then each artifact by
 * the naming rules of the running build's environment.
 */
#include "update/release_manifest.h"

#include "update/update_error.h"

namespace tessel::update {
namespace {

[[noreturn]] void refuse(TesselUpdateError::Kind kind = TesselUpdateError::Kind::invalidManifest) {
  throw TesselUpdateError(kind);
}

// Exactly {environment, current} or {environment, current, rollback}.
bool hasAllowedKeys(const base::Json& document) {
  if (!document.contains("environment") || !document.contains("current")) return false;
  // Comparing counts is enough to catch unknown keys: a document of environment, current and one
  // foreign key has 3 members where 2 are expected.
  std::size_t expected = document.contains("rollback") ? 3 : 2;
  return document.size() == expected;
}

}  // namespace

TesselReleaseManifest TesselReleaseManifest::parse(std::string_view bytes,
                                                   const config::TesselDeploymentMetadata& running) {
  // Checked before parsing, so the parser never works on more than the limit; exactly 4096 bytes
  // are still accepted.
  if (bytes.size() > kMaxManifestBytes) refuse();
  base::Json document = base::parseJson(bytes);
  if (!document.is_object() || !hasAllowedKeys(document)) refuse();
  const base::Json& environment = document.at("environment");
  if (!environment.is_string()) refuse();
  // Decided before the artifacts are looked at: another environment's document is a mismatch
  // whatever else is wrong with it.
  if (environment.get<std::string>() != config::rawValue(running.environment)) {
    refuse(TesselUpdateError::Kind::environmentMismatch);
  }
  TesselReleaseManifest manifest{TesselReleaseArtifact::parse(document.at("current"), running.environment),
                                 std::nullopt};
  if (document.contains("rollback")) {
    manifest.rollback = TesselReleaseArtifact::parse(document.at("rollback"), running.environment);
    // Only the names are compared: a rollback with the current image's name is refused even when
    // its size or digest differs.
    if (manifest.rollback->filename == manifest.current.filename) refuse();
  }
  return manifest;
}

}  // namespace tessel::update
