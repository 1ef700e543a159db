// The bounds a request sets on its answer: the body size and the three deadlines, each against a
// loopback server that really sends too much or too slowly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/tests/client_fixture.h"
#include "net/tests/http_test_servers.h"

namespace tessel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

template <typename Client>
class TransferBoundsTest : public HttpClientTest<Client> {};
TYPED_TEST_SUITE(TransferBoundsTest, ClientKinds, ClientNames);

// Runs `request` and returns the failure it ended with, or nothing when it succeeded.
std::optional<HttpFailure> failureOf(HttpClient& client, const HttpRequest& request) {
  try {
    client.data(request);
    return std::nullopt;
  } catch (const HttpError& error) {
    return error.failure;
  }
}

TYPED_TEST(TransferBoundsTest, BodyIsKeptUpToItsBoundAndRefusedPastItWithoutReadingOn) {
  // Far more than loopback socket buffers hold, so a client that read on would make the server
  // write most of it.
  constexpr std::size_t kHuge = 256 * kMiB;
  struct Case {
    std::string path;
    StreamedBody body;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"/announced-at-bound", {.size = kMiB, .announceLength = true}, true},
      {"/chunked-at-bound", {.size = kMiB, .announceLength = false}, true},
      {"/announced-huge", {.size = kHuge, .announceLength = true}, false},
      {"/chunked-huge", {.size = kHuge, .announceLength = false}, false},
  };
  for (const Case& c : cases) this->server.addStreamedRoute(c.path, c.body);
  this->server.start();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(this->server.origin() + c.path);
    request.maxBodyBytes = kMiB;
    try {
      HttpResponse response = this->client->data(request);
      EXPECT_TRUE(c.fits);
      EXPECT_TRUE(response.body == streamedBody(c.body.size));
    } catch (const HttpError& error) {
      EXPECT_FALSE(c.fits);
      EXPECT_EQ(error.failure, HttpFailure::bodyTooLarge);
      EXPECT_NE(std::string(error.what()).find(std::to_string(kMiB)), std::string::npos) << error.what();
    }
  }
  EXPECT_LT(this->server.streamedBytesOnceEnded(10s), kHuge / 4);
}

TYPED_TEST(TransferBoundsTest, TruncatedBodyKeepsItsFirstBytesAndReadsNoFurther) {
  constexpr std::size_t kHuge = 256 * kMiB;
  struct Case {
    std::string path;
    StreamedBody body;
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"/short", {.size = 100, .announceLength = true}, 100},
      {"/announced-huge", {.size = kHuge, .announceLength = true}, 4096},
      {"/chunked-huge", {.size = kHuge, .announceLength = false}, 4096},
      // The bound falls inside the first piece the server writes.
      {"/small-pieces", {.size = 10000, .piece = 1000, .announceLength = false}, 4096},
  };
  for (const Case& c : cases) this->server.addStreamedRoute(c.path, c.body);
  this->server.start();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest request = get(this->server.origin() + c.path);
    request.maxBodyBytes = 4096;
    request.truncateBody = true;
    HttpResponse response = this->client->data(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body == streamedBody(c.kept)) << response.body.size();
  }
  EXPECT_LT(this->server.streamedBytesOnceEnded(10s), kHuge / 4);
}

TYPED_TEST(TransferBoundsTest, DefaultBoundStopsAnEndlessBody) {
  this->server.addStreamedRoute("/endless", {.size = 4 * kDefaultMaxBodyBytes, .announceLength = false});
  this->server.start();

  EXPECT_EQ(failureOf(*this->client, get(this->server.origin() + "/endless")), HttpFailure::bodyTooLarge);
}

struct DeadlineCase {
  std::string name;
  std::string path;
  std::optional<std::chrono::milliseconds> headerTimeout;
  std::optional<std::chrono::milliseconds> idleTimeout;
  std::chrono::milliseconds timeout;
  // Nothing when the transfer must succeed.
  std::optional<HttpFailure> expected;
  // The bound that should end it, for the timing check.
  std::chrono::milliseconds bound{0};
};

TYPED_TEST(TransferBoundsTest, EachDeadlineEndsTheTransferThatPassesIt) {
  // The answer waits before its header goes out.
  this->server.addHeldRoute("/held");
  this->server.addStreamedRoute("/stall", {.size = 4096, .piece = 1024, .announceLength = false, .holdAfterPieces = 1});
  // Slow but steady: a piece every 100 ms, for half a second or for three.
  this->server.addStreamedRoute("/trickle", {.size = 6 * 16, .piece = 16, .announceLength = false, .pause = 100ms});
  this->server.addStreamedRoute("/long-trickle",
                                {.size = 30 * 16, .piece = 16, .announceLength = false, .pause = 100ms});
  this->server.start();
  const std::vector<DeadlineCase> cases = {
      {"no header in time", "/held", 300ms, std::nullopt, 10s, HttpFailure::headerTimeout, 300ms},
      {"body stalls after the header", "/stall", 300ms, 300ms, 10s, HttpFailure::idleTimeout, 300ms},
      {"steady body outlasts the whole", "/long-trickle", 300ms, 300ms, 700ms, HttpFailure::timeout, 700ms},
      // The header bound stops counting once the header is in; a steady body never idles.
      {"steady body within every bound", "/trickle", 300ms, 300ms, 10s, std::nullopt},
      // The largest bound must not overflow into one already passed.
      {"largest whole bound", "/trickle", std::nullopt, std::nullopt, std::chrono::milliseconds::max(), std::nullopt},
  };

  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = get(this->server.origin() + c.path);
    request.headerTimeout = c.headerTimeout;
    request.idleTimeout = c.idleTimeout;
    request.timeout = c.timeout;

    Clock::time_point start = Clock::now();
    std::optional<HttpFailure> failure = failureOf(*this->client, request);
    Clock::duration elapsed = Clock::now() - start;

    EXPECT_EQ(failure, c.expected);
    if (c.expected) {
      EXPECT_GE(elapsed, c.bound - 50ms);
      EXPECT_LT(elapsed, c.bound + 2s);
    }
  }
}

}  // namespace
}  // namespace tessel::net
