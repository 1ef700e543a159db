// Answers handed to the caller as they arrive: the header first, where the caller may refuse
// before any body byte is read, then every piece of the body; whatever the caller throws comes
// back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "net/tests/client_fixture.h"

namespace tessel::net {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A caller's own refusal, which must come back as it was thrown.
struct Refused {
  int at = 0;
};

// Each typed test runs once for every kind in ClientKinds. Members of the fixture are reached
// through this-> because the base class depends on the template parameter.
template <typename Client>
class StreamTest : public HttpClientTest<Client> {};
TYPED_TEST_SUITE(StreamTest, ClientKinds, ClientNames);

TYPED_TEST(StreamTest, HeaderComesFirstThenEveryPieceInOrder) {
  // At the default piece of 64 KiB this makes 48 full pieces and a tail of 5 bytes, so a lost or
  // reordered end would show.
  this->server.addStreamedRoute("/chunked", {.size = 3 * kMiB + 5, .announceLength = false});
  // No route exists for /elsewhere, so a client that followed the redirect would not end with 302.
  this->server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/elsewhere", 302);
    response.set_content("gone", "text/plain");
  });
  this->server.start();

  std::vector<HttpResponseHead> heads;
  std::string body;
  HttpStreamHandler handler{.head = [&](const HttpResponseHead& head) { heads.push_back(head); },
                            .body = [&](std::string_view piece) {
                              EXPECT_EQ(heads.size(), 1u) << "a body piece before the header";
                              body.append(piece);
                            }};
  HttpResponse response = this->client->stream(get(this->server.origin() + "/chunked"), handler);

  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
  EXPECT_TRUE(body == streamedBody(3 * kMiB + 5));
  // Stops the test here when no header came, since heads[0] below would be out of range.
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 200);
  EXPECT_EQ(heads[0].url, this->server.origin() + "/chunked");
  EXPECT_EQ(heads[0].contentLength(), std::nullopt);

  // A redirect is not followed: its own header and body reach the handler.
  heads.clear();
  // The handler holds both variables by reference, so they are emptied before it serves a second
  // request.
  body.clear();
  EXPECT_EQ(this->client->stream(get(this->server.origin() + "/moved"), handler).status, 302);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].contentLength(), 4u);
  EXPECT_EQ(body, "gone");
  // One request each for /chunked and /moved; a followed redirect would add a third.
  EXPECT_EQ(this->server.seen().size(), 2u);
}

TYPED_TEST(StreamTest, RefusalAtTheHeaderTakesNoBodyByte) {
  this->server.addStreamedRoute("/release", {.size = 8 * kMiB, .announceLength = true});
  this->server.start();
  std::size_t bodyBytes = 0;
  HttpStreamHandler handler{.head = [](const HttpResponseHead& head) { throw Refused{head.status}; },
                            .body = [&](std::string_view piece) { bodyBytes += piece.size(); }};
  try {
    this->client->stream(get(this->server.origin() + "/release"), handler);
    // Reached only when stream() returns normally, which would otherwise pass unnoticed.
    ADD_FAILURE() << "not refused";
  } catch (const Refused& refused) {
    // The status travels inside the thrown object, so 200 shows that the caller's own exception
    // arrived with its contents.
    EXPECT_EQ(refused.at, 200);
  }
  EXPECT_EQ(bodyBytes, 0u);
}

TYPED_TEST(StreamTest, WhatTheBodyHandlerThrowsEndsTheTransferUnchanged) {
  this->server.addStreamedRoute("/release", {.size = 8 * kMiB, .piece = 64 * 1024, .announceLength = false});
  this->server.start();
  std::size_t pieces = 0;
  HttpStreamHandler handler{.head = {}, .body = [&](std::string_view) {
                              // The first piece is accepted and the second refused, so the throw
                              // comes in the middle of a body.
                              if (++pieces == 2) throw Refused{2};
                            }};
  EXPECT_THROW(this->client->stream(get(this->server.origin() + "/release"), handler), Refused);
  // Still 2 after the throw: the handler was not called again.
  EXPECT_EQ(pieces, 2u);
  // The whole body would be 128 pieces of 64 KiB. Waiting for the server to end its answer makes
  // the count final before it is compared.
  EXPECT_LT(this->server.streamedBytesOnceEnded(std::chrono::seconds(10)), 8 * kMiB);
}

// Not a typed test, because httpsOnly is an option of this one client.
TEST(StreamHttpsOnly, PlainHttpIsRefusedBeforeAnyConnection) {
  LoopbackServer server;
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& response) { response.set_content("x", "text/plain"); });
  server.start();
  URLSessionMCPHTTPClient client(URLSessionOptions{.httpsOnly = true});
  EXPECT_THROW(client.stream(get(server.origin() + "/x"), {}), HttpError);
  // The route is live and the server records what it answers, so an empty list shows that the
  // refusal came first.
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace tessel::net
