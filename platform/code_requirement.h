#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature_trailer.h"

namespace tessel::platform {

// One condition of a requirement.
struct RequirementClause {
  enum class Kind { identifier, cdhash, certificateLeaf };
  Kind kind = Kind::identifier;
  // The identifier, or the digest as lower-case hexadecimal.
  std::string value;

  bool operator==(const RequirementClause&) const = default;
};

// A code requirement: every clause must hold. Clauses are written `identifier "X"`,
// `cdhash H"<hex>"` and `certificate leaf = H"<hex>"`, joined by `and`.
struct Requirement {
  std::vector<RequirementClause> clauses;

  // The canonical text: clauses in order, joined by " and ", digests in lower case.
  std::string text() const;

  bool operator==(const Requirement&) const = default;
};

// Parses a requirement text (blanks around words are free, `and` between clauses); throws
// CodeSigningError for anything else, an empty text included.
Requirement parseRequirement(std::string_view text);

// `identifier "<identifier>"`.
Requirement identifierRequirement(std::string_view identifier);

// Whether every clause of requirement holds for signature.
bool satisfiesRequirement(const CodeSignature& signature, const Requirement& requirement);

// True when identifier is non-empty printable ASCII without blanks, quotes or backslashes, so
// that it can stand between double quotes without any escape.
bool isValidIdentifier(std::string_view identifier);

// The hexadecimal digits in lower case; none when empty or not whole bytes of hexadecimal.
std::optional<std::string> normalizedHex(std::string_view digits);

}  // namespace tessel::platform
