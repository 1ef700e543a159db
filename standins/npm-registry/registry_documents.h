#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "standins/npm-registry/registry_catalog.h"
#include "standins/npm-registry/registry_knobs.h"

namespace tessel::standins::npm_registry {

// What a request target asks of the catalog.
struct RegistryRoute {
  enum class Kind { packument, latest, tarball };
  Kind kind;
  std::string package;
  // For a tarball: the version it belongs to.
  std::string version;

  bool operator==(const RegistryRoute&) const = default;
};

// The route of a raw request target (the query ignored): "/<name>/latest"; "/<name>" with the
// "/" of a scoped name written "%2f" or "%2F" (npm's form; an unscoped name as it is); or
// "/<name>/-/<base name>-<version>.tgz". None for anything the catalog does not hold.
std::optional<RegistryRoute> routeOf(std::string_view target, const RegistryCatalog& catalog);

// The path of a release's tarball: "/<name>/-/<name without scope>-<version>.tgz".
std::string tarballPath(std::string_view package, std::string_view version);

// "sha512-" and the standard base64 of the SHA-512 of `bytes`.
std::string sha512Integrity(std::string_view bytes);

// The version document of one release as the registry serves it: its manifest with "_id" and a
// "dist" of "tarball" (on `origin`, or on the knob's host), "integrity" and "shasum".
base::Json versionDocument(const std::string& package, const std::string& version, const RegistryCatalog& catalog,
                           const RegistryKnobs& knobs, const std::string& scheme, const std::string& host, int port);

// The whole package document: "name", "dist-tags" {"latest"} and every version document.
base::Json packument(const std::string& package, const RegistryCatalog& catalog, const RegistryKnobs& knobs,
                     const std::string& scheme, const std::string& host, int port);

// The version the "latest" dist-tag names, the knob's first.
std::string latestVersion(const std::string& package, const RegistryCatalog& catalog, const RegistryKnobs& knobs);

}  // namespace tessel::standins::npm_registry
