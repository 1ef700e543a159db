#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/json.h"

namespace tessel::standins::npm_registry {

// One packed release: its package.json and its tarball (made by `npm pack`).
struct CatalogVersion {
  base::Json manifest;
  std::filesystem::path tarball;

  bool operator==(const CatalogVersion&) const = default;
};

// Every release of one package and the one its "latest" dist-tag names.
struct CatalogPackage {
  std::string latest;
  std::map<std::string, CatalogVersion> versions;

  bool operator==(const CatalogPackage&) const = default;
};

// The packages the registry serves, by name.
using RegistryCatalog = std::map<std::string, CatalogPackage>;

// "<packages folder>/catalog.json", the catalog the registry serves:
//   {"<name>": {"latest": "<version>", "versions": {"<version>": {"manifest": {...},
//                                                                  "tarball": "<file in the folder>"}}}}
std::filesystem::path catalogFile(const std::filesystem::path& packagesFolder);

// The catalog of `packagesFolder`, tarball names made absolute. Throws base::JsonError or
// std::runtime_error for a missing or malformed catalog.
RegistryCatalog readCatalog(const std::filesystem::path& packagesFolder);

// Writes the catalog (tarballs named by file name only) into `packagesFolder`.
void writeCatalog(const std::filesystem::path& packagesFolder, const RegistryCatalog& catalog);

}  // namespace tessel::standins::npm_registry
