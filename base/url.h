#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::base {

// An RFC 3986 URI reference split into its components. Components keep their text as written
// (percent-escapes are not decoded); an optional component distinguishes absent from empty.
struct Url {
  // The whole reference as parsed or composed.
  std::string text;
  std::optional<std::string> scheme;
  // Everything between "//" and the path; present when the reference has "//".
  std::optional<std::string> authority;
  std::optional<std::string> userinfo;
  // The host as written, brackets of an IP literal included; empty without an authority.
  std::string host;
  // Present but empty for "host:".
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const Url&) const = default;

  // scheme "://" host [":" port] with scheme and host in lower case and a non-empty port kept;
  // empty when the reference has no scheme or no authority.
  std::string origin() const;

  // The reference the components spell, each in its case and escapes as held: scheme ":", then
  // "//" userinfo "@" host ":" port when any of authority, userinfo, host or port is present
  // (the authority text itself is not used, so changed components show), the path, "?" query
  // and "#" fragment when present. A host holding ":" is put in brackets unless it has them.
  // None when the result would not parse back to the same components (a path without a leading
  // "/" after an authority, a path starting with "//" without one, a character outside the
  // grammar).
  std::optional<std::string> rendered() const;
};

// The components of a strict RFC 3986 URI reference; none when any character falls outside the
// grammar (a raw space, a raw non-ASCII byte, a bad percent-escape, a bad scheme, host or port).
std::optional<Url> parseUrl(std::string_view text);

// origin + "/" + path component + "?" + query items + "#" + fragment, each percent-encoded for
// its place. A "/" inside the path component separates segments. No "?" is written when there are
// no query items, no "#" when the fragment is absent. Throws std::invalid_argument when the
// result is not a URI reference, which happens only for an invalid origin.
Url composeUrl(std::string_view origin, std::string_view pathComponent,
               std::vector<std::pair<std::string, std::string>> queryItems,
               std::optional<std::string> fragment);

}  // namespace tessel::base
