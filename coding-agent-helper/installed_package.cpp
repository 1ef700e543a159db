/*
 * Reads one slot of a profile from disk and turns it into an InstalledPackage, refusing whatever
 * breaks the rules. The lock file comes first and supplies the version and integrity; the manifest
 * must then agree with that version and names the entry file, whose path is checked before its
 * bytes are hashed. knownGoodPackage adds the demand that a verification record matches the
 * resulting binding. Nothing is cached, so each call reads and hashes the slot again.
 */
#include "coding-agent-helper/installed_package.h"

#include "base/json.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/lock_rules.h"
#include "coding-agent-helper/package_texts.h"
#include "coding-agent-helper/payload_digest.h"
#include "coding-agent-helper/verification_records.h"
#include "config/private_files.h"
#include "platform/guarded_read.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

[[noreturn]] void refuse() { fail(TesselCodingAgentError::invalidPackage); }

// The version and integrity the lock file gives the package, after its shape is checked.
std::pair<std::string, std::string> lockedRelease(const base::Json& lock, std::string_view packageName) {
  if (!lock.is_object() || lock.empty()) refuse();
  auto packages = base::objectMember(lock, "packages");
  if (!packages) refuse();
  // The whole map is checked, not just the package's own entry, so a malformed neighbour also
  // refuses the lock.
  for (const auto& [name, entry] : packages->items()) {
    if (!entry.is_object()) refuse();
  }
  auto own = base::objectMember(*packages, "node_modules/" + std::string(packageName));
  if (!own) refuse();
  auto version = base::stringMember(*own, "version");
  auto integrity = base::stringMember(*own, "integrity");
  if (!version || !isPlainRelease(*version) || !integrity) refuse();
  return {*version, *integrity};
}

// The whole of `file`, a regular file not reached through a link at its end; more than
// `maxBytes` bytes is refused with `tooLarge`.
std::string readBounded(const fs::path& file, std::uintmax_t maxBytes, TesselCodingAgentError tooLarge) {
  try {
    // The limit is enforced again while reading, because the file may have grown since its size
    // was checked.
    return platform::readFile(file, {.noFollow = true, .regularOnly = true, .maxBytes = maxBytes});
  } catch (const platform::GuardedReadTooLarge&) {
    fail(tooLarge);
  }
}

// The `bin` value of the preset's entry in the package's manifest.
std::string binValue(const fs::path& manifestFile, const coding_agents::ACPNodePackage& package,
                     const std::string& version) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(manifestFile, error);
  std::uintmax_t size = fs::file_size(manifestFile, error);
  // file_size clears `error` when it succeeds, so a failed symlink_status shows in `status`, which
  // is then not a regular file. A manifest that is a link is refused here too, since
  // symlink_status describes the link itself.
  if (error || !fs::is_regular_file(status) || size > kMaximumManifestBytes) refuse();
  base::Json manifest =
      base::parseJson(readBounded(manifestFile, kMaximumManifestBytes, TesselCodingAgentError::invalidPackage));
  if (!manifest.is_object() || manifest.empty()) refuse();
  // An absent member is an empty optional, which differs from any text, so a missing name or
  // version is refused as well.
  if (base::stringMember(manifest, "name") != package.packageName) refuse();
  if (base::stringMember(manifest, "version") != version) refuse();
  auto bin = base::objectMember(manifest, "bin");
  if (!bin) refuse();
  for (const auto& [name, value] : bin->items()) {
    if (!value.is_string()) refuse();
  }
  auto entry = base::stringMember(*bin, package.binName);
  // An absolute value would replace the package folder when joined to it with `/` in entryFile.
  if (!entry || entry->starts_with("/")) refuse();
  return *entry;
}

// The added slash keeps a sibling out: "/m/pkg-old/a.js" begins with "/m/pkg" but not with
// "/m/pkg/". The folder itself does not count as below itself.
bool isBelow(const fs::path& path, const fs::path& folder) {
  std::string prefix = folder.string() + "/";
  return path.string().starts_with(prefix);
}

// The entry file named by `value`, checked to be a regular file of bounded size inside the
// package folder, directly and with links resolved.
fs::path entryFile(const fs::path& packageFolder, const std::string& value) {
  auto unsafe = [] { fail(TesselCodingAgentError::unsafePath); };
  // The path is first tested as text, so a value such as "../other/a.js" is refused before the
  // disk is touched.
  fs::path entry = base::standardisedPath(packageFolder / value);
  if (!isBelow(entry, base::standardisedPath(packageFolder))) unsafe();
  std::error_code error;
  fs::path resolvedEntry = fs::canonical(entry, error);
  fs::path resolvedFolder = fs::canonical(packageFolder, error);
  // The second canonical call may clear the first one's error, but a failed first call leaves an
  // empty path, which isBelow rejects. The resolved test catches a folder link inside the package
  // that leads out of it.
  if (error || !isBelow(resolvedEntry, resolvedFolder)) unsafe();
  std::uintmax_t size = fs::file_size(entry, error);
  if (error || size > kMaximumEntryBytes) unsafe();
  // symlink_status looks at the entry itself, so a link is refused even when its target lies
  // inside the package folder.
  if (!fs::is_regular_file(fs::symlink_status(entry, error)) || error) unsafe();
  return entry;
}

}  // namespace

// All five values are texts given by position, so a swapped pair would compile and break the match
// with verification records. The entry path is left out.
coding_agents::TesselCodingAgentCandidate bindingOf(const InstalledPackage& package) {
  return {package.version, package.integrity, package.lockDigest, package.entryDigest, package.payloadDigest};
}

std::optional<InstalledPackage> installedPackage(const TesselCodingAgentInstallation& installation,
                                                 std::string_view profile, std::string_view slot) {
  const coding_agents::ACPNodePackage& package = managedPackage(profile);
  // The slot name is checked before a path is built from it.
  if (slot != kSlotCurrent && slot != kSlotCandidate && slot != kSlotPrevious) {
    fail(TesselCodingAgentError::invalidInput);
  }
  fs::path folder = slotFolder(installation, profile, slot);
  // A dangling link is not taken for an absent slot; it goes on to the directory check below.
  if (!fs::exists(fs::symlink_status(folder))) return std::nullopt;
  config::TesselPrivateFiles::checkPrivateDirectory(folder);
  // The raw bytes are kept because the lock digest covers them exactly, not the parsed JSON.
  std::string lockBytes = config::TesselPrivateFiles::readPrivate(folder / kPackageLockFileName);
  base::Json lock = base::parseJson(lockBytes);
  auto [version, integrity] = lockedRelease(lock, package.packageName);
  // Version and integrity were just taken from this same lock, so what this call adds is the match
  // with the root's dependencies and the rules for the other entries.
  validateLock(lock, package.packageName, version, integrity, installation.registry);

  fs::path packageFolder = folder / "node_modules" / package.packageName;
  fs::path manifestFile = packageFolder / "package.json";
  for (const fs::path& path : {packageFolder, manifestFile}) {
    // The two forms differ when a link lies on the path, so a linked package folder or manifest is
    // refused before it is read.
    if (config::TesselPrivateFiles::pathWithoutLinks(path) != base::standardisedPath(path)) refuse();
  }
  fs::path entry = entryFile(packageFolder, binValue(manifestFile, package, version));
  std::string entryBytes = readBounded(entry, kMaximumEntryBytes, TesselCodingAgentError::invalidPackage);
  return InstalledPackage{version,
                          integrity,
                          entry,
                          base::sha256Hex(lockBytes),
                          base::sha256Hex(entryBytes),
                          payloadDigest(folder)};
}

std::optional<InstalledPackage> knownGoodPackage(const TesselCodingAgentInstallation& installation,
                                                 std::string_view profile) {
  auto current = installedPackage(installation, profile, kSlotCurrent);
  if (!current) return std::nullopt;
  // The binding is computed afresh from the disk, so a slot whose lock, entry or payload digest
  // has changed since it was verified no longer matches its record and is refused.
  if (!verifiedResult(installation.runtimeHome, profile, bindingOf(*current))) refuse();
  return current;
}

}  // namespace tessel::coding_agent_helper
