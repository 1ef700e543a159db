#include "config/service/loopback_url.h"

#include "base/url.h"

namespace tessel::config {

std::optional<std::string> loopbackURL(std::string_view host, int port, std::string_view path) {
  if (host.empty() || port < 1 || port > 65535) return std::nullopt;
  base::Url url;
  url.scheme = "http";
  url.host = std::string(host);
  url.port = std::to_string(port);
  url.path = std::string(path);
  // Rendering reads the text back, so a host that would turn into another host, a path or a user
  // gives none.
  return url.rendered();
}

}  // namespace tessel::config
