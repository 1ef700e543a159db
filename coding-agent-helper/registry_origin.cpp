/*
 * Writes a registry origin as text, reads one from text and tests whether a URL belongs to it.
 * Reading and testing compare parsed URL parts instead of text prefixes, so host "a.test.other"
 * does not pass for "a.test".
 */
#include "coding-agent-helper/registry_origin.h"

#include "base/text.h"
#include "base/url.h"
#include "tessel_npm_registry.h"

namespace tessel::coding_agent_helper {
std::string RegistryOrigin::text() const {
  std::string origin = scheme + "://" + host;
  if (port) origin += ":" + std::to_string(*port);
  return origin;
}

RegistryOrigin productionRegistryOrigin() { return {"https", TESSEL_NPM_REGISTRY_HOST, std::nullopt}; }

std::optional<RegistryOrigin> parseRegistryOrigin(std::string_view text) {
  auto url = base::parseUrl(text);
  if (!url || !url->scheme || !url->authority || url->userinfo || url->query || url->fragment) return std::nullopt;
  if (*url->scheme != "http" && *url->scheme != "https") return std::nullopt;
  if (url->host.empty() || !(url->path.empty() || url->path == "/")) return std::nullopt;
  RegistryOrigin origin{*url->scheme, url->host, std::nullopt};
  if (url->port) {
    // The parser leaves only decimal digits here.
    if (url->port->empty() || url->port->size() > 5) return std::nullopt;
    // At most five digits reach stoi, so it cannot overflow; "65536" is then stopped by the range
    // test.
    int port = std::stoi(*url->port);
    if (port < 1 || port > 65535) return std::nullopt;
    origin.port = port;
  }
  return origin;
}

bool officialURL(const RegistryOrigin& origin, std::string_view text) {
  auto url = base::parseUrl(text);
  if (!url || url->scheme != origin.scheme || !url->authority || url->host != origin.host) return false;
  if (url->userinfo || url->query || url->fragment) return false;
  // Ports are compared as text: for port 80, "80" matches, while "080" and an absent port do not.
  if (origin.port ? url->port != std::to_string(*origin.port) : url->port.has_value()) return false;
  // Lowercasing lets one search find "%2E" too; an encoded dot could otherwise hide a ".."
  // segment.
  return base::asciiLowercased(url->path).find("%2e") == std::string::npos;
}

}  // namespace tessel::coding_agent_helper
