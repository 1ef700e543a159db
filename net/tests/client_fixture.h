#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "net/http_client.h"
#include "net/local_url_session_http_client.h"
#include "net/tests/http_test_servers.h"
#include "net/url_session_mcp_http_client.h"

namespace tessel::net {

// A GET of `url` with a whole-transfer bound long enough never to matter on a loaded machine.
inline HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = std::chrono::seconds(10);
  return request;
}

template <typename Client>
std::unique_ptr<HttpClient> makeClient();

template <>
inline std::unique_ptr<HttpClient> makeClient<LocalURLSessionHTTPClient>() {
  return std::make_unique<LocalURLSessionHTTPClient>(MCPNoRedirectDelegate{});
}

template <>
inline std::unique_ptr<HttpClient> makeClient<URLSessionMCPHTTPClient>() {
  return std::make_unique<URLSessionMCPHTTPClient>(URLSessionOptions{}, MCPNoRedirectDelegate{});
}

// One live client of each kind against a loopback server of its own.
template <typename Client>
class HttpClientTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpClient> client = makeClient<Client>();
  LoopbackServer server;
};

struct ClientNames {
  template <typename Client>
  static std::string GetName(int) {
    return std::is_same_v<Client, LocalURLSessionHTTPClient> ? "Local" : "URLSession";
  }
};

using ClientKinds = ::testing::Types<LocalURLSessionHTTPClient, URLSessionMCPHTTPClient>;

}  // namespace tessel::net
