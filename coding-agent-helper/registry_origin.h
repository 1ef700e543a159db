#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::coding_agent_helper {

// The one registry every installed byte comes from: its scheme, host and port (none for the
// scheme's default). It makes the metadata URL, npm's --registry= value and the host test of
// officialURL.
struct RegistryOrigin {
  std::string scheme;
  std::string host;
  std::optional<int> port;

  bool operator==(const RegistryOrigin&) const = default;

  // scheme "://" host, then ":" port when there is one; no trailing "/".
  std::string text() const;
};

// The public npm registry, as npm itself named its default when this build was configured.
RegistryOrigin productionRegistryOrigin();

// The origin written as scheme "://" host [":" port], with an optional single trailing "/" (a
// test registry on loopback, "http://127.0.0.1:4873"); none for a user, path, query, fragment,
// a scheme other than http or https, or a port outside 1-65535.
std::optional<RegistryOrigin> parseRegistryOrigin(std::string_view text);

// True when `url` is a download location that `origin` serves: a strict URL with exactly the
// origin's scheme, host and port (none when the origin has none, so even ":443" is refused), no
// user or password, no query and no fragment (an empty "?" or "#" counts as present), and no
// encoded dot ("%2e" in either case) in its path. Comparisons are exact and case-sensitive.
bool officialURL(const RegistryOrigin& origin, std::string_view url);

}  // namespace tessel::coding_agent_helper
