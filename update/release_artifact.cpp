/*
 * Validates the JSON description of a disk image and decides from the image's file name whether it
 * is an update. Parsing yields three checked fields; the later comparisons read the version or
 * commit back out of the name, so the naming pattern and the comparisons must change together.
 * Production names carry a version that is ordered numerically, while test names carry a shortened
 * commit that can only be equal or different.
 */
#include "update/release_artifact.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "base/hex.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

using Environment = config::TesselDeploymentMetadata::Environment;

constexpr std::string_view kNamePrefix = "Tessel-";
constexpr std::string_view kTestNamePrefix = "Tessel-Test-";
constexpr std::string_view kNameSuffix = "-arm64.dmg";
constexpr std::size_t kShortCommitLength = 7;

[[noreturn]] void refuse() { throw TesselUpdateError(TesselUpdateError::Kind::invalidManifest); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The text between `prefix` and `suffix` when `name` has both; none otherwise.
std::optional<std::string_view> between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters and the subtraction below from
  // wrapping. "Tessel-arm64.dmg" has both the 7-character prefix and the 10-character suffix, but
  // at 16 characters it is too short and gives none.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
}

// Splits "a.b.c" into exactly three non-empty pieces.
std::optional<std::array<std::string_view, 3>> threePieces(std::string_view text) {
  std::array<std::string_view, 3> pieces;
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    // The first two pieces end at the next dot, the last at the end of the text. "1..3" and "1.2."
    // are both refused because a piece would start and end at position 0.
    std::size_t dot = index + 1 < pieces.size() ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    pieces[index] = text.substr(0, dot);
    // For the last piece dot + 1 lies one past the end, and removing more than the view holds is
    // undefined, hence the minimum.
    text.remove_prefix(std::min(dot + 1, text.size()));
  }
  if (pieces[2].find('.') != std::string_view::npos) return std::nullopt;
  return pieces;
}

// "[0-9]+.[0-9]+.[0-9]+", leading zeros allowed.
bool isLooseVersion(std::string_view text) {
  auto pieces = threePieces(text);
  return pieces && std::ranges::all_of(*pieces, [](std::string_view piece) { return std::ranges::all_of(piece, isDigit); });
}

// The piece must not be empty, since front() is undefined then; threePieces guarantees that. "0"
// and "10" pass, "01" does not.
bool isStrictNumber(std::string_view piece) {
  return std::ranges::all_of(piece, isDigit) && (piece == "0" || piece.front() != '0');
}

bool isNameOf(std::string_view name, Environment environment) {
  if (environment == Environment::test) {
    auto commit = between(name, kTestNamePrefix, kNameSuffix);
    return commit && base::isLowercaseHex(*commit, kShortCommitLength);
  }
  auto version = between(name, kNamePrefix, kNameSuffix);
  // Leading zeros pass here, but not in versionParts: a production name with version "01.2.3" is
  // parsed and then refused by isNewer.
  return version && isLooseVersion(*version);
}

std::string testImageName(std::string_view sourceCommit) {
  return std::string(kTestNamePrefix) + std::string(sourceCommit.substr(0, kShortCommitLength)) +
         std::string(kNameSuffix);
}

// A whole number of bytes within the allowed range; booleans are no numbers here.
std::optional<std::int64_t> imageSize(const base::Json& value) {
  std::optional<std::int64_t> whole;
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    whole = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    // Compared while still unsigned, because a value beyond the signed range could turn negative
    // in the conversion.
    auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue <= static_cast<std::uint64_t>(kMaxArtifactSize)) whole = static_cast<std::int64_t>(unsignedValue);
  } else if (value.is_number_float()) {
    // A float counts when it has no fraction: 1024.0 is taken as 1024, 1024.5 is refused. The
    // range test only has to make the conversion defined; the exact limit is applied at the end
    // for all number forms.
    double number = value.get<double>();
    // Checked against the range before the conversion, which is undefined outside it.
    if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) <= 2.0 * kMaxArtifactSize) {
      whole = static_cast<std::int64_t>(number);
    }
  }
  if (!whole || *whole < 1 || *whole > kMaxArtifactSize) return std::nullopt;
  return whole;
}

bool hasExactKeys(const base::Json& object, const std::set<std::string>& keys) {
  // Keys in an object are unique, so equal counts and no foreign key together mean that none is
  // missing.
  if (object.size() != keys.size()) return false;
  return std::ranges::all_of(object.items(), [&](const auto& item) { return keys.contains(item.key()); });
}

}  // namespace

TesselReleaseArtifact TesselReleaseArtifact::parse(const base::Json& value, Environment environment) {
  // The object test must come first, and the key test makes the at() calls below certain to find
  // their members.
  if (!value.is_object() || !hasExactKeys(value, {"filename", "size", "sha256"})) refuse();
  const base::Json& filename = value.at("filename");
  const base::Json& digest = value.at("sha256");
  if (!filename.is_string()) refuse();
  std::optional<std::int64_t> size = imageSize(value.at("size"));
  if (!size) refuse();
  if (!digest.is_string() || !base::isLowercaseHex(digest.get<std::string>(), 64)) refuse();
  if (!isNameOf(filename.get<std::string>(), environment)) refuse();
  return {filename.get<std::string>(), *size, digest.get<std::string>()};
}

std::optional<VersionParts> TesselReleaseArtifact::versionParts(std::string_view text) {
  auto pieces = threePieces(text);
  if (!pieces || !std::ranges::all_of(*pieces, isStrictNumber)) return std::nullopt;
  VersionParts parts{};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    std::string_view piece = (*pieces)[index];
    // Digits alone do not ensure that the number fits: "18446744073709551616.0.0" is one above the
    // 64-bit maximum, so from_chars reports an error and the result is none.
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[index]);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  }
  return parts;
}

bool TesselReleaseArtifact::isNewer(const config::TesselDeploymentMetadata& running) const {
  // Commits have no order, so any other commit's image counts as an update, including one built
  // earlier.
  if (running.environment == Environment::test) return filename != testImageName(running.sourceCommit);
  auto versionText = between(filename, kNamePrefix, kNameSuffix);
  auto offered = versionText ? versionParts(*versionText) : std::nullopt;
  if (!offered) refuse();
  auto own = versionParts(running.productVersion);
  if (!own) refuse();
  // Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.9, which a text comparison
  // would get wrong. Equal versions are not newer.
  return *own < *offered;
}

bool TesselReleaseArtifact::matches(const config::TesselDeploymentMetadata& staged,
                                    const config::TesselDeploymentMetadata& current) const {
  if (staged.environment != current.environment) return false;
  if (!(staged.serverOrigin == current.serverOrigin)) return false;
  // The file name holds only the first seven characters of the commit, so the full commits are
  // compared as well to establish that the builds differ.
  if (current.environment == Environment::test) {
    return filename == testImageName(staged.sourceCommit) && staged.sourceCommit != current.sourceCommit;
  }
  // Throws when the offered or the running version cannot be read, so a false result from this
  // point on means that both were readable.
  bool newer = isNewer(current);
  return newer && filename == std::string(kNamePrefix) + staged.productVersion + std::string(kNameSuffix);
}

base::Json TesselReleaseArtifact::json() const {
  return {{"filename", filename}, {"size", size}, {"sha256", sha256}};
}

}  // namespace tessel::update
