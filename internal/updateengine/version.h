#pragma once

#include <string>
#include <string_view>

namespace tessel::updateengine {

// The version trimmed of surrounding white space, one leading "v" dropped, and "v" put before
// the rest; an empty rest gives "" (" 1.2.3 " and "v1.2.3" both give "v1.2.3", "v" gives "").
std::string NormalizeVersion(std::string_view version);

// Throws base::Error when the normalised version is empty ("version is required") or its rest
// after the "v" holds one of / \ < > : " | ? *, white space or a control character, or ends
// with ".". The texts quote `version` as passed.
void ValidateVersion(std::string_view version);

// Whether `version` is N.N.N of decimal numbers without leading zeros (0 alone allowed).
bool isProductVersion(std::string_view version);

// `version` without one leading "v".
std::string_view withoutLeadingV(std::string_view version);

// Whether product version `target` is higher than `source`, each with one leading "v" removed:
// the first unequal part from the left decides. Both must pass isProductVersion.
bool isHigherProductVersion(std::string_view target, std::string_view source);

}  // namespace tessel::updateengine
