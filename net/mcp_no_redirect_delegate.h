#pragma once

namespace tessel::net {

// The redirect policy of every HTTP client: a redirect is never followed, so the 3xx answer
// itself reaches the caller as the final response, with the request's URL as its URL. It holds no
// state; any number of clients and requests may share one.
struct MCPNoRedirectDelegate {
  bool operator==(const MCPNoRedirectDelegate&) const = default;
};

}  // namespace tessel::net
