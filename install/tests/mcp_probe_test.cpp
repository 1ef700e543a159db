// The MCP probe as it leaves the machine: the exact request bytes seen by a bare socket, the
// redirect answers the live clients hand back unfollowed, and the URL check on every answer.
#include "install/mcp_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/cancellation.h"
#include "base/testing/loopback_port.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/raw_http_capture_server.h"
#include "net/local_url_session_http_client.h"
#include "net/url_session_mcp_http_client.h"
#include "platform/testing/scripted_http_client.h"

namespace tessel::install {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScriptedHttpClient;
using testing::RawHTTPCaptureServer;

// Content-Length 21 matches the body: 4 for the opening tag, 12 for the word and 5 for the closing
// tag. A wrong count would leave the client waiting or cut the body short.
const std::string kUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
    "<h1>Unauthorized</h1>";

// The location is put in verbatim, so redirectTo(307, target.url()) points at a second capture
// server whose connection count then shows whether it was followed.
std::string redirectTo(int status, const std::string& location) {
  return "HTTP/1.1 " + std::to_string(status) + " Redirect\r\nLocation: " + location +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The two live clients: the loopback one and the public session client.
struct LiveClient {
  const char* name;
  // A factory instead of a shared instance, so each case starts with a client that has no state
  // from another.
  std::function<std::unique_ptr<services::MCPHTTPClient>()> make;
};

const LiveClient kLiveClients[] = {
    {"loopback", [] { return std::make_unique<net::LocalURLSessionHTTPClient>(); }},
    {"session", [] { return std::make_unique<net::URLSessionMCPHTTPClient>(); }},
};

// Builds an answer for the scripted client. The body is deliberately not JSON: the probe judges
// the status and URL, so the content must not matter.
services::MCPHTTPResponse answer(int status, std::string url) {
  services::MCPHTTPResponse response;
  response.status = status;
  response.url = std::move(url);
  response.body = "<html>ignored</html>";
  return response;
}

std::string validationMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  // Differs from the real messages, so an action that throws nothing fails the comparison.
  return "(no ValidationError)";
}

TEST(MCPProbeBytes, TheRequestIsExactlyThePostWithItsFixedHeadersAndBody) {
  // A missing key and an empty one are different: nullopt sends no Authorization header, while an
  // empty string sends "Bearer " with nothing after it.
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> authorizationLine;
  };
  const Case cases[] = {
      {"no key", std::nullopt, std::nullopt},
      {"empty key", std::string(), "Authorization: Bearer "},
      {"key", std::string("k"), "Authorization: Bearer k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so requests()[0] belongs to this case and the count of one also
    // rules out a retry.
    RawHTTPCaptureServer server(kUnauthorized);
    net::LocalURLSessionHTTPClient client;

    EXPECT_EQ(mcpAuthenticationStatus(server.url(), c.key, 5, client), 401);

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_EQ(testing::requestLine(request), "POST /mcp HTTP/1.1");
    // The complete set of headers, so one that the client library added by itself would fail the
    // test as well.
    std::vector<std::string> expected = {"Host: 127.0.0.1:" + std::to_string(server.port()),
                                         "Content-Type: application/json",
                                         "Accept: application/json, text/event-stream",
                                         "Content-Length: 66"};
    if (c.authorizationLine) expected.push_back(*c.authorizationLine);
    std::vector<std::string> seen = testing::headerLines(request);
    // Header order carries no meaning here, so both lists are sorted before comparing. Duplicates
    // and extras still show.
    std::ranges::sort(expected);
    std::ranges::sort(seen);
    EXPECT_EQ(seen, expected);
    // Written out here rather than taken from the constant, so a changed constant shows.
    EXPECT_EQ(testing::bodyOf(request), R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
    EXPECT_EQ(testing::bodyOf(request).size(), 66u);
  }
}

TEST(MCPProbeRequest, CarriesTheCallersURLAndTimeOutUnchanged) {
  // The capital scheme must survive: the probe passes the URL on as typed and does not normalise
  // it.
  services::MCPHTTPRequest request = mcpProbeRequest("HTTP://127.0.0.1:9/mcp", std::string("k"), 8);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "HTTP://127.0.0.1:9/mcp");
  EXPECT_EQ(request.timeout, 8000ms);
  // The time-out is given in seconds and may be fractional: 0.25 becomes 250 ms and is not cut to
  // zero.
  EXPECT_EQ(mcpProbeRequest("http://x/mcp", std::nullopt, 0.25).timeout, 250ms);
}

TEST(MCPProbeRedirects, ARedirectIsReturnedAndItsTargetNeverContacted) {
  for (const LiveClient& live : kLiveClients) {
    // These two statuses ask the client to repeat the same method and body at the new address, so
    // following one would send the POST, key included, to the target.
    for (int status : {307, 308}) {
      SCOPED_TRACE(std::string(live.name) + " " + std::to_string(status));
      // Created before the endpoint, whose answer has to contain this server's URL.
      RawHTTPCaptureServer target(kUnauthorized);
      RawHTTPCaptureServer endpoint(redirectTo(status, target.url()));
      auto client = live.make();

      // The redirect status comes back like any other; deciding what it means is left to the
      // caller.
      EXPECT_EQ(mcpAuthenticationStatus(endpoint.url(), std::string("k"), 5, *client), status);

      EXPECT_EQ(endpoint.requests().size(), 1u);
      EXPECT_EQ(target.connections(), 0);
    }
  }
}

TEST(MCPProbeResponseURL, AnEndpointTypedWithACapitalSchemePassesTheCheck) {
  for (const LiveClient& live : kLiveClients) {
    SCOPED_TRACE(live.name);
    RawHTTPCaptureServer server(kUnauthorized);
    auto client = live.make();
    // A client may report the answered URL with the scheme in lower case. The check that the
    // answer belongs to the request has to accept that difference.
    const std::string typed = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/mcp";

    EXPECT_EQ(mcpAuthenticationStatus(typed, std::nullopt, 5, *client), 401);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(MCPProbeResponseURL, AnAnswerForAnotherURLOrWithoutAStatusIsInvalid) {
  const std::string url = "http://127.0.0.1:9/mcp";
  struct Case {
    const char* name;
    std::string answeredURL;
    int status;
  };
  // Apart from status 0, the statuses are ones the probe would otherwise return, so the URL alone
  // causes the refusal. An added trailing slash is enough to make it differ. The last row turns
  // this round: matching URL, no usable status.
  const Case cases[] = {
      {"followed elsewhere", "http://127.0.0.1:10/mcp", 202},
      {"same address, other text", "http://127.0.0.1:9/mcp/", 401},
      {"no URL", "", 401},
      {"no HTTP status", url, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpClient client([&](const services::MCPHTTPRequest&) {
      return answer(c.status, c.answeredURL);
    });
    EXPECT_EQ(validationMessage([&] { mcpAuthenticationStatus(url, std::string("k"), 5, client); }),
              kMCPVerificationInvalidResponse);
  }
}

TEST(MCPProbeResponseURL, AnyStatusForTheSameURLIsReturnedUnjudged) {
  for (int status : {200, 202, 301, 401, 404, 500, 530}) {
    // Echoes the requested URL so that the URL check passes and the status is the one thing that
    // varies.
    ScriptedHttpClient client([&](const services::MCPHTTPRequest& request) {
      return answer(status, request.url);
    });
    EXPECT_EQ(mcpAuthenticationStatus("http://127.0.0.1:9/mcp", std::nullopt, 5, client), status);
  }
}

TEST(MCPProbeFailures, TransportErrorsPassUnchanged) {
  // The return type is spelled out because a lambda that just throws would be deduced as returning
  // void.
  ScriptedHttpClient scripted([](const services::MCPHTTPRequest&) -> services::MCPHTTPResponse {
    throw services::MCPHTTPError("TLS handshake failed");
  });
  try {
    mcpAuthenticationStatus("https://example.invalid/mcp", std::string("k"), 8, scripted);
    FAIL() << "no error";
  } catch (const services::MCPHTTPError& error) {
    // The error keeps its type and text and is not turned into the invalid-response message.
    EXPECT_STREQ(error.what(), "TLS handshake failed");
  }

  // A real refusal from the live client: nothing listens on the port.
  net::LocalURLSessionHTTPClient live;
  // The port was free a moment ago and nothing is started on it, so the connection attempt is
  // refused.
  const std::string refused = "http://127.0.0.1:" + std::to_string(tessel::testing::freeLoopbackPort()) + "/mcp";
  EXPECT_THROW(mcpAuthenticationStatus(refused, std::nullopt, 5, live), services::MCPHTTPError);
}

TEST(MCPProbeFailures, CancellationPassesUnchanged) {
  ScriptedHttpClient scripted([](const services::MCPHTTPRequest&) -> services::MCPHTTPResponse {
    throw base::CancellationError();
  });
  EXPECT_THROW(mcpAuthenticationStatus("http://127.0.0.1:9/mcp", std::nullopt, 5, scripted),
               base::CancellationError);

  // A live probe to an endpoint that never answers, stopped while it waits.
  RawHTTPCaptureServer silent("");
  net::LocalURLSessionHTTPClient live;
  std::stop_source stop;
  // Waits for the request to arrive before stopping, so the cancellation meets a probe that is
  // waiting for its answer and not one still to be sent. The thread joins before `stop` and
  // `silent` are destroyed.
  std::jthread stopper([&] {
    silent.waitForRequests(1, 5s);
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(mcpAuthenticationStatus(silent.url(), std::string("k"), 5, live, stop.get_token()),
               base::CancellationError);
  // Below the probe's own limit of 5 seconds, so the stop and not the time-out must have ended the
  // wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace tessel::install
