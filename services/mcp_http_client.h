#pragma once

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace tessel::services {

// One HTTP request to the Core or to an endpoint; headers are sent in the order given.
struct MCPHTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whole-request bound: connect, send and receive together.
  std::chrono::milliseconds timeout{60000};

  bool operator==(const MCPHTTPRequest&) const = default;
};

// The answer to one request. Redirects are never followed, so `url` is the request's URL text.
struct MCPHTTPResponse {
  int status = 0;
  std::string url;
  // Header fields of the final answer, in the order received, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool operator==(const MCPHTTPResponse&) const = default;
};

// A transport failure: no answer could be read (refused, time-out, TLS failure, bad URL ...).
struct MCPHTTPError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The HTTP seam of the services; the live clients may be called from several threads at once.
class MCPHTTPClient {
 public:
  virtual ~MCPHTTPClient() = default;
  // Sends the request and returns whatever status came back (3xx included); throws MCPHTTPError
  // on a transport failure and base::CancellationError on any failure after `stop` was requested.
  virtual MCPHTTPResponse data(const MCPHTTPRequest& request, std::stop_token stop = {}) = 0;
};

}  // namespace tessel::services
