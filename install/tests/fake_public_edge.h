#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "config/app_paths.h"
#include "config/validation_error.h"
#include "platform/environment.h"
#include "platform/system_log.h"
#include "services/mcp_http_client.h"

namespace tessel::install::testing {

// One scripted answer of the fake edge.
struct EdgeAnswer {
  int status = 200;
  std::string body;
  // No answer at all: the client throws MCPHTTPError.
  bool transportFailure = false;
  // The client reports the answer for this URL instead of the request's.
  std::optional<std::string> reportedURL;
  // The client throws base::CancellationError.
  bool cancelled = false;
};

// An answer with `code` and `body`.
inline EdgeAnswer answer(int code, std::string body = "") {
  EdgeAnswer result;
  result.status = code;
  result.body = std::move(body);
  return result;
}
inline EdgeAnswer status(int code) { return answer(code); }
inline EdgeAnswer transportFailure() {
  EdgeAnswer result;
  result.transportFailure = true;
  return result;
}

// The public side of a hosted connection, scripted: POSTs without an Authorization header take
// the unkeyed answers in order (the last one repeats), POSTs with one take `keyedProbe`, GETs
// are answered by URL from `documents` (404 for any other). Every request is kept.
class FakePublicEdge : public services::MCPHTTPClient {
 public:
  std::deque<EdgeAnswer> unkeyedProbes{status(401)};
  EdgeAnswer keyedProbe = status(202);
  std::map<std::string, EdgeAnswer> documents;

  services::MCPHTTPResponse data(const services::MCPHTTPRequest& request,
                                 std::stop_token) override {
    requests.push_back(request);
    EdgeAnswer scripted = answerFor(request);
    if (scripted.cancelled) throw base::CancellationError();
    if (scripted.transportFailure) throw services::MCPHTTPError("connection refused");
    services::MCPHTTPResponse response;
    response.status = scripted.status;
    response.url = scripted.reportedURL.value_or(request.url);
    response.body = scripted.body;
    return response;
  }

  // The POSTs sent without a key so far.
  std::size_t unkeyedProbeCount() const {
    std::size_t count = 0;
    for (const auto& request : requests) {
      if (request.method == "POST" && !hasAuthorization(request)) ++count;
    }
    return count;
  }

  // The URLs of the GETs sent so far, in order.
  std::vector<std::string> documentRequests() const {
    std::vector<std::string> urls;
    for (const auto& request : requests) {
      if (request.method == "GET") urls.push_back(request.url);
    }
    return urls;
  }

  static bool hasAuthorization(const services::MCPHTTPRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization") return true;
    }
    return false;
  }

  std::vector<services::MCPHTTPRequest> requests;

 private:
  EdgeAnswer answerFor(const services::MCPHTTPRequest& request) {
    if (request.method == "POST") {
      if (hasAuthorization(request)) return keyedProbe;
      EdgeAnswer next = unkeyedProbes.front();
      if (unkeyedProbes.size() > 1) unkeyedProbes.pop_front();
      return next;
    }
    auto found = documents.find(request.url);
    return found == documents.end() ? status(404) : found->second;
  }
};

// The documents a correctly published Core serves at `origin` (whose endpoint is origin/mcp).
inline std::map<std::string, EdgeAnswer> healthyDocuments(const std::string& origin) {
  return {
      {origin + "/healthz", answer(200, R"({"ok":true,"version":"1.4.0"})")},
      {origin + "/.well-known/oauth-protected-resource/mcp",
       answer(200, R"({"resource":")" + origin + R"(/mcp","authorization_servers":[")" + origin +
                           R"("],"bearer_methods_supported":["header"]})")},
      {origin + "/.well-known/oauth-authorization-server",
       answer(200, R"({"issuer":")" + origin + R"(","authorization_endpoint":")" + origin +
                           R"(/oauth/authorize","token_endpoint":")" + origin +
                           R"(/oauth/token","registration_endpoint":")" + origin +
                           R"(/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})")},
  };
}

// "ok" when `action` returns, the message when it throws a ValidationError; anything else
// propagates to fail the test.
template <class Action>
std::string messageOf(Action&& action) {
  try {
    action();
    return "ok";
  } catch (const config::ValidationError& error) {
    return error.message;
  }
}

// The test product's paths under `root`: home folder root/home and bundle "root/Tessel Test.app".
inline config::AppPaths testPathsUnder(const std::filesystem::path& root) {
  return config::AppPaths{root / "home", root / "Tessel Test.app",
                          config::DesktopProductIdentity::test()};
}

// The live environment of the bundle of `paths`, logging to `log`.
inline platform::Environment liveEnvironmentOf(const config::AppPaths& paths,
                                               std::shared_ptr<platform::SystemLog> log) {
  platform::Environment environment = platform::Environment::live(paths.appBundle);
  environment.log = std::move(log);
  return environment;
}

}  // namespace tessel::install::testing
