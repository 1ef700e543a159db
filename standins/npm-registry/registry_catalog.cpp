/*
 * Converts between the catalog.json of a packages folder and the in-memory map the registry serves
 * from. Reading throws when the file is absent or its top level is not an object, while members
 * not found further down become empty strings or objects. Tarballs are bare file names on disk and
 * paths under the packages folder in memory, so the reader joins what the writer strips.
 */
#include "standins/npm-registry/registry_catalog.h"

#include <stdexcept>

#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"

namespace tessel::standins::npm_registry {

std::filesystem::path catalogFile(const std::filesystem::path& packagesFolder) {
  return packagesFolder / "catalog.json";
}

RegistryCatalog readCatalog(const std::filesystem::path& packagesFolder) {
  auto text = readStateFile(catalogFile(packagesFolder));
  if (!text) throw std::runtime_error("no catalog in " + packagesFolder.string());
  base::Json document = base::parseJson(*text);
  if (!document.is_object()) throw std::runtime_error("the catalog is not an object");
  RegistryCatalog catalog;
  for (const auto& [name, package] : document.items()) {
    CatalogPackage& served = catalog[name];
    served.latest = base::stringMember(package, "latest").value_or("");
    base::Json versions = base::objectMember(package, "versions").value_or(base::Json::object());
    for (const auto& [version, release] : versions.items()) {
      served.versions[version] = {base::objectMember(release, "manifest").value_or(base::Json::object()),
                                  packagesFolder / base::stringMember(release, "tarball").value_or("")};
    }
  }
  return catalog;
}

void writeCatalog(const std::filesystem::path& packagesFolder, const RegistryCatalog& catalog) {
  base::Json document = base::Json::object();
  for (const auto& [name, package] : catalog) {
    base::Json versions = base::Json::object();
    for (const auto& [version, release] : package.versions) {
      // filename() drops the folder, so /p/a-1.0.0.tgz is stored as a-1.0.0.tgz; readCatalog joins
      // it to the folder it is given, which lets the packages folder move.
      versions[version] = {{"manifest", release.manifest}, {"tarball", release.tarball.filename().string()}};
    }
    document[name] = {{"latest", package.latest}, {"versions", versions}};
  }
  platform::writeFileAtomically(catalogFile(packagesFolder), document.dump(2) + "\n",
                                {.mode = 0644, .syncToDisk = false});
}

}  // namespace tessel::standins::npm_registry
