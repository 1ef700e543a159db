#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::platform {

// A bundle's seal, Contents/_CodeSignature/CodeResources, records every entry of the bundle but
// its main executable and the seal itself; the main executable's signature holds the seal's
// SHA-256, so the signature covers the whole bundle.

// The `format` member of a bundle's seal.
inline constexpr std::string_view kCodeResourcesFormat = "tessel-code-resources-1";
// The seal's place, relative to the bundle folder.
inline constexpr std::string_view kCodeResourcesPath = "Contents/_CodeSignature/CodeResources";
// The folder that holds the seal, relative to the bundle folder; never itself sealed.
inline constexpr std::string_view kSealFolder = "Contents/_CodeSignature";

// One entry of a bundle as the seal records it.
struct SealEntry {
  std::string type;  // "file", "directory" or "link"
  unsigned mode = 0;
  std::string sha256 = {};
  std::string target = {};

  bool operator==(const SealEntry&) const = default;
};

// Entries by their path relative to the bundle, '/'-separated.
using SealEntries = std::map<std::string, SealEntry>;

// Every entry of the bundle but the seal's folder and mainExecutable (relative to the bundle),
// found without following any link. Throws CodeSigningError for a pipe, socket or device,
// std::system_error or std::filesystem::filesystem_error when an entry cannot be read.
SealEntries bundleEntries(const std::filesystem::path& bundle, const std::string& mainExecutable);

// The seal's JSON listing entries.
base::Json sealJson(const SealEntries& entries);

// The entries a seal text lists; throws CodeSigningError for another format or a malformed
// entry, base::JsonError when the text is not JSON.
SealEntries parseSeal(std::string_view text);

// Why the actual entries break the seal that listed them; none when they keep it. A changed
// entry always breaks it; under strict checks so do a missing or unlisted entry and a link that
// leads out of the bundle.
std::optional<std::string> compareSeal(const SealEntries& listed, const SealEntries& actual,
                                       bool strict);

}  // namespace tessel::platform
