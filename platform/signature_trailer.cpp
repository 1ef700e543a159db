/*
 * Writes and reads a signature placed at the very end of some content, laid out as JSON, an 8-byte
 * length with the lowest byte first, and a closing magic. trailerFor() produces that block;
 * splitSignedContent() finds it by working backwards from the end, and parseSignatureJson() then
 * checks the JSON member by member. Writer and reader share the layout, so a change to one needs
 * the same change in the other.
 */
#include "platform/signature_trailer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "base/json.h"
#include "platform/code_requirement.h"
#include "platform/code_signing_error.h"

namespace tessel::platform {
namespace {

constexpr std::size_t kLengthBytes = 8;
// No honest signature JSON comes near this; the bound keeps a hostile length harmless.
constexpr std::uint64_t kMaxSignatureJson = 64 * 1024;

std::string requiredString(const base::Json& object, std::string_view key) {
  auto value = base::stringMember(object, key);
  if (!value) throw CodeSigningError("signature has no " + std::string(key));
  return *value;
}

std::string signatureJson(const CodeSignature& signature) {
  base::Json object = {{"format", signature.format},
                       {"identifier", signature.identifier},
                       {"requirement", signature.requirement},
                       {"cdhash", signature.cdhash}};
  // An absent optional is left out, not written as null, because the parser demands a string
  // wherever the key is present.
  if (signature.resources) object["resources"] = *signature.resources;
  if (signature.certificateLeaf) object["certificate_leaf"] = *signature.certificateLeaf;
  return base::writeJson(object);
}

}  // namespace

// Content without the magic is simply unsigned and gives none, whereas a magic with an impossible
// length throws. For 1000 bytes of content and 300 of JSON, lengthAt is 1300 and jsonAt 1000.
std::optional<SignedParts> splitSignedContent(std::string_view content) {
  std::size_t fixed = kLengthBytes + kSignatureMagic.size();
  if (content.size() < fixed || !content.ends_with(kSignatureMagic)) return std::nullopt;
  std::uint64_t length = 0;
  std::size_t lengthAt = content.size() - fixed;
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    // Going through unsigned char stops bytes above 0x7f from being sign-extended into the higher
    // bits. Bytes 2C 01 followed by six zeros give 44 + 256 = 300.
    length |= std::uint64_t{static_cast<unsigned char>(content[lengthAt + i])} << (8 * i);
  }
  // The second test keeps the subtraction below from wrapping past zero.
  if (length > kMaxSignatureJson || length > lengthAt) {
    throw CodeSigningError("signature length is out of range");
  }
  std::size_t jsonAt = lengthAt - static_cast<std::size_t>(length);
  return SignedParts{content.substr(0, jsonAt), content.substr(jsonAt, length)};
}

CodeSignature parseSignatureJson(std::string_view json) {
  base::Json object;
  try {
    object = base::parseJson(json);
  } catch (const base::JsonError& error) {
    throw CodeSigningError(std::string("signature is not JSON: ") + error.what());
  }
  if (!object.is_object()) throw CodeSigningError("signature is not a JSON object");
  for (const auto& [key, value] : object.items()) {
    static const char* const kKnown[] = {"format", "identifier", "requirement",
                                         "cdhash", "resources",  "certificate_leaf"};
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown)) {
      throw CodeSigningError("signature has an unknown member " + key);
    }
  }
  CodeSignature signature;
  signature.format = requiredString(object, "format");
  if (signature.format != kSignatureFormat) {
    throw CodeSigningError("unknown signature format " + signature.format);
  }
  signature.identifier = requiredString(object, "identifier");
  if (!isValidIdentifier(signature.identifier)) throw CodeSigningError("invalid identifier");
  signature.requirement = requiredString(object, "requirement");
  parseRequirement(signature.requirement);
  signature.cdhash = requiredString(object, "cdhash");
  auto isDigest = [](const std::string& text) {
    // The text must already be in the form normalizedHex gives; other spellings are refused, not
    // converted.
    return text.size() == 64 && normalizedHex(text) == text;
  };
  if (!isDigest(signature.cdhash)) throw CodeSigningError("invalid cdhash");
  if (object.contains("resources")) {
    signature.resources = requiredString(object, "resources");
    if (!isDigest(*signature.resources)) throw CodeSigningError("invalid resources digest");
  }
  if (object.contains("certificate_leaf")) {
    signature.certificateLeaf = requiredString(object, "certificate_leaf");
    if (normalizedHex(*signature.certificateLeaf) != signature.certificateLeaf) {
      throw CodeSigningError("invalid certificate leaf");
    }
  }
  return signature;
}

std::string trailerFor(const CodeSignature& signature) {
  std::string json = signatureJson(signature);
  std::string trailer = json;
  // Counts the JSON alone, without the length field or the magic, as the reader expects.
  std::uint64_t length = json.size();
  for (std::size_t i = 0; i < kLengthBytes; ++i) {
    trailer.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  }
  trailer += kSignatureMagic;
  return trailer;
}

}  // namespace tessel::platform
