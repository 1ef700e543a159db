#pragma once

#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// A URI reference split into its components (RFC 3986); `path` percent-decoded. The has* marks
// tell a present but empty component ("a?" has a query) from an absent one.
struct UriReference {
  std::string scheme;
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;
  bool operator==(const UriReference&) const = default;
};

// Splits `text`. Throws Error for a control character, a "%" not followed by two hexadecimal
// digits, a ":" that begins the text, or a colon in the first segment of a relative path.
UriReference parseUriReference(std::string_view text);

// `text` with each "%XY" replaced by the byte 0xXY. Throws Error for a malformed escape.
std::string percentDecode(std::string_view text);

}  // namespace tessel::pptxcheck
