#pragma once

namespace tessel::services {

// The redirect policy of every MCP HTTP client: a redirect is never followed, so the 3xx answer
// itself reaches the caller as the final response, with the request's URL as its URL. It holds no
// state; any number of clients and requests may share one.
struct MCPNoRedirectDelegate {
  bool operator==(const MCPNoRedirectDelegate&) const = default;
};

}  // namespace tessel::services
