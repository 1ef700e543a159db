#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::platform {

// The trailer that ends a signed file:
//   <ELF bytes><signature JSON><u64 little-endian length of the JSON><kSignatureMagic>
// The JSON holds the format, the signing identifier, the designated requirement, the SHA-256 of
// the ELF bytes (the cdhash) and, for the main executable of a bundle, the SHA-256 of the
// bundle's seal.

// The 16 bytes that end every signed file.
inline constexpr std::string_view kSignatureMagic = "TesselSignature1";
// The `format` member of a signature.
inline constexpr std::string_view kSignatureFormat = "tessel-adhoc-1";

// What a signature trailer says.
struct CodeSignature {
  std::string format;
  std::string identifier;
  // The designated requirement, canonical text.
  std::string requirement;
  // SHA-256 of the ELF bytes, lower-case hexadecimal.
  std::string cdhash;
  // SHA-256 of the bundle's CodeResources; only a bundle's main executable has one.
  std::optional<std::string> resources = std::nullopt;
  // The leaf certificate's digest (lower-case hexadecimal) of a non ad hoc identity.
  std::optional<std::string> certificateLeaf = std::nullopt;

  bool operator==(const CodeSignature&) const = default;
};

// The two parts of signed content, views into it.
struct SignedParts {
  // Everything before the signature JSON.
  std::string_view elf;
  std::string_view json;
};

// The parts of content; none when it does not end in kSignatureMagic. Throws CodeSigningError
// when the recorded length is implausible or longer than the content.
std::optional<SignedParts> splitSignedContent(std::string_view content);

// The signature a trailer's JSON describes; throws CodeSigningError when it is not JSON, has an
// unknown member or format, or a member is missing or malformed.
CodeSignature parseSignatureJson(std::string_view json);

// The bytes to append to an ELF image to sign it with signature.
std::string trailerFor(const CodeSignature& signature);

}  // namespace tessel::platform
