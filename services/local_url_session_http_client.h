#pragma once

#include <stop_token>

#include "services/mcp_http_client.h"
#include "services/mcp_no_redirect_delegate.h"

namespace tessel::services {

// The loopback client: every request gets a context of its own (a new libcurl handle and a fresh
// connection closed afterwards), with no cache, no cookies, no proxy and no redirect followed.
// Shares nothing between requests, so any number of threads may use one client at once.
class LocalURLSessionHTTPClient : public MCPHTTPClient {
 public:
  explicit LocalURLSessionHTTPClient(MCPNoRedirectDelegate delegate = {}) : delegate_(delegate) {}

  // Sends the request under its own time-out; a stop request aborts it with CancellationError.
  MCPHTTPResponse data(const MCPHTTPRequest& request, std::stop_token stop = {}) override;

  // The redirect policy passed with every request.
  const MCPNoRedirectDelegate& delegate() const { return delegate_; }

 private:
  MCPNoRedirectDelegate delegate_;
};

}  // namespace tessel::services
