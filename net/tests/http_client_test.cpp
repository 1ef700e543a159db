/*
 * Checks, through the HttpClient interface, that both kinds of client keep the same promises about
 * redirects, cookies, proxies, stops, time-outs, failures and threads. A test registers its routes
 * on a loopback server, calls start(), sends requests, then compares the responses with the
 * server's log from seen(), which tells what really went out. Typed tests take a new client and
 * server from the shared fixture; the last test builds its own TLS server and clients. Environment
 * changes affect the whole process, so they sit in a ScopedEnvironment that undoes them when the
 * test ends.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/loopback_port.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "net/local_url_session_http_client.h"
#include "net/tests/client_fixture.h"
#include "net/tests/http_test_servers.h"
#include "net/url_session_mcp_http_client.h"

namespace tessel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sets or removes environment variables for one scope and puts back what was there before.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    // Undone backwards so that a name changed twice ends at its first value: with A=1 set to 2 and
    // then 3, the saved values are 1 and 2, and restoring 2 before 1 leaves 1.
    for (auto entry = saved_.rbegin(); entry != saved_.rend(); ++entry) {
      if (entry->second) {
        ::setenv(entry->first.c_str(), entry->second->c_str(), 1);
      } else {
        ::unsetenv(entry->first.c_str());
      }
    }
  }

  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }

 private:
  void remember(const char* name) {
    // Copied into a string at once, since the pointer from getenv() may not survive a later
    // setenv().
    const char* value = ::getenv(name);
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points every proxy variable libcurl knows at a port where nothing listens.
void pointProxiesAtDeadPort(ScopedEnvironment& environment) {
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(tessel::testing::freeLoopbackPort());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    environment.set(name, deadProxy);
  }
  for (const char* name : {"no_proxy", "NO_PROXY"}) environment.unset(name);
}

std::optional<std::string> headerValue(const std::vector<std::pair<std::string, std::string>>& headers,
                                       const std::string& name) {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first because strncasecmp() looks at key.size() characters: without
    // that, a header called `Set` would match the name `Set-Cookie`.
    if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0) return value;
  }
  return std::nullopt;
}

TYPED_TEST_SUITE(HttpClientTest, ClientKinds, ClientNames);

TYPED_TEST(HttpClientTest, RedirectIsTheAnswerAndIsNeverFollowed) {
  // The status to send is captured from the path, so one handler serves the different codes:
  // /redirect/301 answers with 301.
  this->server.routes().Get(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect("/target", std::stoi(request.matches[1]));
  });
  this->server.routes().Post(R"(/redirect/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect("/target", std::stoi(request.matches[1]));
  });
  // The target works, so a client that followed the redirect would come back with 200 and `target`
  // instead of failing in some unclear way.
  this->server.routes().Get("/target", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("target", "text/plain");
  });
  this->server.start();

  struct Case {
    std::string method;
    int status;
  };
  std::vector<Case> cases = {{"GET", 301}, {"GET", 302}, {"POST", 303}, {"POST", 307}, {"POST", 308}};
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    // A capital scheme shows that the URL text comes back as given, not as libcurl normalises it.
    HttpRequest request =
        get("HTTP://127.0.0.1:" + std::to_string(this->server.port()) + "/redirect/" + std::to_string(c.status));
    request.method = c.method;
    if (c.method == "POST") request.body = "{}";

    HttpResponse response = this->client->data(request);

    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.url, request.url);
    EXPECT_EQ(headerValue(response.headers, "Location"), "/target");
    std::vector<SeenRequest> seen = this->server.seen();
    // The log outlives the rounds, so after the case at index 0 it must hold 1 request and after
    // index 4 it must hold 5; a followed redirect would add one more.
    ASSERT_EQ(seen.size(), index + 1);
    EXPECT_EQ(seen.back().path, "/redirect/" + std::to_string(c.status));
  }
}

TYPED_TEST(HttpClientTest, CookieOfOneAnswerIsNotSentWithTheNextRequest) {
  this->server.routes().Get("/set", [](const httplib::Request&, httplib::Response& response) {
    // Path=/ makes the cookie valid for /check as well, so a client with a cookie store would send
    // it there.
    response.set_header("Set-Cookie", "session=abc; Path=/");
    response.set_content("set", "text/plain");
  });
  this->server.routes().Get("/check", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("checked", "text/plain");
  });
  this->server.start();

  HttpResponse first = this->client->data(get(this->server.origin() + "/set"));
  HttpResponse second = this->client->data(get(this->server.origin() + "/check"));

  EXPECT_EQ(headerValue(first.headers, "Set-Cookie"), "session=abc; Path=/");
  EXPECT_EQ(second.body, "checked");
  std::vector<SeenRequest> seen = this->server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].headers.contains("Cookie"));
}

TYPED_TEST(HttpClientTest, ProxyVariablesOfTheEnvironmentChangeNothing) {
  this->server.routes().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("hello", "text/plain");
  });
  this->server.start();
  ScopedEnvironment environment;
  // The client was built before the variables change, and libcurl looks them up when a transfer
  // runs, so the dead proxy would be picked up if proxies were not disabled.
  pointProxiesAtDeadPort(environment);

  HttpResponse response = this->client->data(get(this->server.origin() + "/hello"));

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello");
  ASSERT_EQ(this->server.seen().size(), 1u);
}

TYPED_TEST(HttpClientTest, StopDuringASlowAnswerCancelsWellBeforeTheTimeOut) {
  this->server.addHeldRoute("/slow");
  this->server.start();
  std::stop_source stop;
  std::atomic<Clock::time_point> stoppedAt{Clock::time_point::max()};
  std::atomic<bool> arrived{false};
  // Waits until the handler holds the request, so the stop lands in the middle of a transfer and
  // not before it. After 10 s it stops anyway, which keeps a broken client from running to its 30
  // s time-out.
  std::jthread stopper([&] {
    arrived = this->server.waitForHeldRequest(10s);
    stoppedAt = Clock::now();
    stop.request_stop();
  });
  HttpRequest request = get(this->server.origin() + "/slow");
  request.timeout = 30s;

  EXPECT_THROW(this->client->data(request, stop.get_token()), base::CancellationError);
  Clock::time_point caughtAt = Clock::now();
  stopper.join();

  EXPECT_TRUE(arrived);
  // The time-out is 30 s; a stop is answered at once, so two seconds leave room for a loaded machine.
  EXPECT_LT(caughtAt - stoppedAt.load(), 2s);
}

TYPED_TEST(HttpClientTest, StopRequestedBeforehandSendsNothing) {
  this->server.start();
  std::stop_source stop;
  // The token is already stopped when data() is entered, so the call must end before a request
  // goes out; the empty log below shows that it did.
  stop.request_stop();

  EXPECT_THROW(this->client->data(get(this->server.origin() + "/hello"), stop.get_token()), base::CancellationError);
  EXPECT_TRUE(this->server.seen().empty());
}

TYPED_TEST(HttpClientTest, TimeOutIsATransportError) {
  this->server.addHeldRoute("/slow");
  this->server.start();
  HttpRequest request = get(this->server.origin() + "/slow");
  request.timeout = 300ms;

  Clock::time_point start = Clock::now();
  EXPECT_THROW(this->client->data(request), HttpError);
  Clock::duration elapsed = Clock::now() - start;

  // The lower bound shows that the client really waited; it lies 50 ms under the time-out to allow
  // for coarse timers.
  EXPECT_GE(elapsed, 250ms);
  EXPECT_LT(elapsed, 3s);
}

TYPED_TEST(HttpClientTest, PostCarriesHeadersAndBodyBothWays) {
  this->server.routes().Post("/mcp", [](const httplib::Request& request, httplib::Response& response) {
    response.status = 202;
    response.set_header("X-Answer", "accepted");
    response.set_content("size " + std::to_string(request.body.size()), "text/plain");
  });
  this->server.start();
  const std::string notification = R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})";
  // A body above libcurl's "Expect: 100-continue" threshold must go straight out, whole.
  const std::string large(2 * 1024 * 1024, 'x');

  for (const std::string& body : {notification, large}) {
    SCOPED_TRACE(body.size());
    HttpRequest request = get(this->server.origin() + "/mcp");
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json, text/event-stream"},
                       {"Authorization", "Bearer key-1"}};
    request.body = body;

    HttpResponse response = this->client->data(request);

    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.url, request.url);
    EXPECT_EQ(headerValue(response.headers, "X-Answer"), "accepted");
    EXPECT_EQ(response.body, "size " + std::to_string(body.size()));
    SeenRequest seen = this->server.seen().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body.size(), body.size());
    EXPECT_TRUE(seen.body == body);
    EXPECT_EQ(httplib::detail::get_header_value(seen.headers, "Content-Type", 0, ""), std::string("application/json"));
    EXPECT_EQ(httplib::detail::get_header_value(seen.headers, "Accept", 0, ""),
              std::string("application/json, text/event-stream"));
    EXPECT_EQ(httplib::detail::get_header_value(seen.headers, "Authorization", 0, ""), std::string("Bearer key-1"));
    // With an Expect header libcurl would hold the body back for a while, waiting for the server's
    // 100 answer.
    EXPECT_FALSE(seen.headers.contains("Expect"));
  }
}

TYPED_TEST(HttpClientTest, FailuresToSendAreHttpErrors) {
  this->server.start();
  std::string deadOrigin = "http://127.0.0.1:" + std::to_string(tessel::testing::freeLoopbackPort());
  HttpRequest injected = get(this->server.origin() + "/hello");
  // Sent as given, the line break would end X-Note and start a second header, X-Injected.
  injected.headers = {{"X-Note", "a\r\nX-Injected: 1"}};
  HttpRequest badMethod = get(this->server.origin() + "/hello");
  badMethod.method = "GET /other";

  // Each entry fails for a reason of its own: nothing listening, an unclosed IPv6 bracket, a
  // scheme other than HTTP, a line break in a header, a space in the method. The last two aim at
  // the live server, so the empty log below means that they were refused before sending.
  for (const HttpRequest& request :
       {get(deadOrigin + "/hello"), get("http://[::1/hello"), get("ftp://127.0.0.1/hello"), injected, badMethod}) {
    SCOPED_TRACE(request.url);
    EXPECT_THROW(this->client->data(request), HttpError);
  }
  EXPECT_TRUE(this->server.seen().empty());
}

TYPED_TEST(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  this->server.routes().Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.get_param_value("n"), "text/plain");
  });
  this->server.start();
  // Within the test server's listen backlog of 5, so no connection waits for a SYN retry.
  constexpr int kThreads = 4;
  constexpr int kRequestsEach = 20;
  std::atomic<int> answered{0};
  {
    // The inner block joins the threads: leaving it destroys the jthreads, so the totals below are
    // read after the last request.
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        for (int index = 0; index < kRequestsEach; ++index) {
          // Unique across threads because index stays below 100: thread 3 sends 300 to 319. An
          // answer delivered to the wrong thread would therefore not match.
          std::string n = std::to_string(thread * 100 + index);
          HttpResponse response = this->client->data(get(this->server.origin() + "/echo?n=" + n));
          if (response.status == 200 && response.body == n) ++answered;
        }
      });
    }
  }
  EXPECT_EQ(answered, kThreads * kRequestsEach);
  EXPECT_EQ(this->server.seen().size(), static_cast<std::size_t>(kThreads * kRequestsEach));
}

TEST(URLSessionMCPHTTPClientTest, HttpsWithTestCAReachesAMadeUpNameThroughConnectTo) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  GTEST_SKIP() << "cpp-httplib was built without OpenSSL support, so no HTTPS test server can run";
#else
  tessel::testing::TemporaryFolder folder;
  tessel::testing::TestCertificates certificates = tessel::testing::makeTestCertificates({"tessel.example"});
  tessel::testing::TestCertificateFiles files = tessel::testing::writeTestCertificates(certificates, folder.path());
  auto tlsServer = std::make_unique<httplib::SSLServer>(certificates.serverCertificate.get(),
                                                        certificates.serverKey.get());
  ASSERT_TRUE(tlsServer->is_valid());
  LoopbackServer server(std::move(tlsServer));
  server.routes().Post("/mcp", [](const httplib::Request&, httplib::Response& response) {
    response.status = 202;
    response.set_content("tls", "text/plain");
  });
  server.start();
  std::string port = std::to_string(server.port());
  ScopedEnvironment environment;
  pointProxiesAtDeadPort(environment);
  // The entries follow libcurl's form host:port:connect-host:connect-port. The URL names no port,
  // so 443 applies and matches, and the connection goes to the local server without a lookup of
  // the made-up name, while the certificate is still checked against the URL's host.
  URLSessionOptions trusted{.caFile = files.caFile,
                            .connectTo = {"tessel.example:443:127.0.0.1:" + port,
                                          "other.example:443:127.0.0.1:" + port}};
  URLSessionMCPHTTPClient client(trusted);
  HttpRequest request = get("https://tessel.example/mcp");
  request.method = "POST";
  request.body = "{}";

  // Twice, so the second request runs on a session that already holds a TLS session.
  for (int round = 0; round < 2; ++round) {
    HttpResponse response = client.data(request);
    EXPECT_EQ(response.status, 202);
    EXPECT_EQ(response.url, "https://tessel.example/mcp");
    EXPECT_EQ(response.body, "tls");
  }
  EXPECT_EQ(server.seen().size(), 2u);

  // Verification stays on: the system's roots do not know the test CA, and a certificate for
  // tessel.example does not serve other.example.
  URLSessionOptions untrusted = trusted;
  // connectTo is kept, so the request still reaches the same server and the missing CA is the one
  // thing that can make it fail.
  untrusted.caFile.reset();
  URLSessionMCPHTTPClient systemRoots(untrusted);
  EXPECT_THROW(systemRoots.data(request), HttpError);
  HttpRequest otherName = request;
  otherName.url = "https://other.example/mcp";
  EXPECT_THROW(client.data(otherName), HttpError);
  // Still 2, because a failed handshake ends the connection before an HTTP request can be sent.
  EXPECT_EQ(server.seen().size(), 2u);
#endif
}

}  // namespace
}  // namespace tessel::net
