/*
 * Maps request targets to catalog entries and builds the JSON documents that answer them. routeOf
 * decides which package and version a target means, and versionDocument and packument then look
 * those up with at(), which throws for a name the catalog lacks. tarballPath is shared by the
 * routing and the documents, so the URL a client reads in "dist" leads back to the same release.
 * Knobs change single values while the documents are built; the catalog itself stays untouched.
 */
#include "standins/npm-registry/registry_documents.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/hex.h"
#include "standins/common/standin_state.h"

namespace tessel::standins::npm_registry {
namespace {

// Returns the raw digest bytes, not text: the callers encode them differently, base64 for the
// integrity and hex for the shasum.
std::string digest(const EVP_MD* kind, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, kind, nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string base64(std::string_view bytes) {
  // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // NUL, hence the extra 1. A 64-byte SHA-512 digest needs 4 * (66 / 3) = 88 characters plus that
  // NUL; the resize below cuts it off again.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::string withoutScope(std::string_view package) {
  auto slash = package.rfind('/');
  return std::string(slash == std::string_view::npos ? package : package.substr(slash + 1));
}

// The name as npm writes it in a package document's URL: the "/" of a scope escaped.
bool isEncodedName(std::string_view written, std::string_view package) {
  auto slash = package.find('/');
  if (slash == std::string_view::npos) return written == package;
  std::string_view scope = package.substr(0, slash);
  std::string_view rest = package.substr(slash + 1);
  // The escape puts three characters in place of one, so "@a/b" (4) must arrive as "@a%2fb" (6).
  // Checking the length first also keeps the substr calls below within range.
  if (written.size() != package.size() + 2) return false;
  std::string_view escape = written.substr(scope.size(), 3);
  return written.starts_with(scope) && (escape == "%2f" || escape == "%2F") &&
         written.substr(scope.size() + 3) == rest;
}

}  // namespace

std::optional<RegistryRoute> routeOf(std::string_view target, const RegistryCatalog& catalog) {
  target = target.substr(0, target.find('?'));
  if (!target.starts_with("/")) return std::nullopt;
  std::string_view path = target.substr(1);
  for (const auto& [package, served] : catalog) {
    if (isEncodedName(path, package)) return RegistryRoute{RegistryRoute::Kind::packument, package, ""};
    if (path == package + "/latest") return RegistryRoute{RegistryRoute::Kind::latest, package, ""};
    for (const auto& [version, release] : served.versions) {
      // The target is compared with the path built for each known release rather than taken apart,
      // so versions containing hyphens need no parsing.
      if (target == tarballPath(package, version)) return RegistryRoute{RegistryRoute::Kind::tarball, package, version};
    }
  }
  return std::nullopt;
}

std::string tarballPath(std::string_view package, std::string_view version) {
  return "/" + std::string(package) + "/-/" + withoutScope(package) + "-" + std::string(version) + ".tgz";
}

std::string sha512Integrity(std::string_view bytes) { return "sha512-" + base64(digest(EVP_sha512(), bytes)); }

base::Json versionDocument(const std::string& package, const std::string& version, const RegistryCatalog& catalog,
                           const RegistryKnobs& knobs, const std::string& scheme, const std::string& host, int port) {
  const CatalogVersion& release = catalog.at(package).versions.at(version);
  std::string tarball = readStateFile(release.tarball).value_or("");
  auto ownHost = knobs.tarballHost.find(package);
  std::string servedHost = ownHost == knobs.tarballHost.end() ? host : ownHost->second;
  // Under the knob the integrity is computed over the tarball plus five extra bytes, so it cannot
  // match the download. The shasum below still comes from the real bytes.
  std::string integrity = sha512Integrity(knobs.wrongIntegrity.contains(package) ? tarball + "wrong" : tarball);
  base::Json document = release.manifest;
  document["_id"] = package + "@" + version;
  document["dist"] = {
      {"tarball", scheme + "://" + servedHost + ":" + std::to_string(port) + tarballPath(package, version)},
      {"integrity", integrity},
      {"shasum", base::hexEncode(digest(EVP_sha1(), tarball))}};
  return document;
}

std::string latestVersion(const std::string& package, const RegistryCatalog& catalog, const RegistryKnobs& knobs) {
  auto chosen = knobs.latest.find(package);
  // The knob's version is returned without a check that the catalog has it; answerLatest does that
  // check before it builds a document.
  return chosen != knobs.latest.end() ? chosen->second : catalog.at(package).latest;
}

base::Json packument(const std::string& package, const RegistryCatalog& catalog, const RegistryKnobs& knobs,
                     const std::string& scheme, const std::string& host, int port) {
  base::Json versions = base::Json::object();
  for (const auto& [version, release] : catalog.at(package).versions) {
    versions[version] = versionDocument(package, version, catalog, knobs, scheme, host, port);
  }
  return {{"name", package}, {"dist-tags", {{"latest", latestVersion(package, catalog, knobs)}}}, {"versions", versions}};
}

}  // namespace tessel::standins::npm_registry
