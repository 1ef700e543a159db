/*
 * Checks the verification of a public endpoint against a scripted edge that records each request.
 * The verification probes without a key until the edge answers 401, probes again with the key, and
 * then fetches the health, protected-resource and authorization-server documents in that order.
 * The first failing step ends it with a message of its own, while a cancellation passes through as
 * a cancellation. The fixture replaces the HTTP client and the pause between retries, so the retry
 * tests can count pauses without sleeping; the pause itself is timed separately.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "install/hosted_connection_integration.h"
#include "install/mcp_probe.h"
#include "install/messages.h"
#include "install/tests/fake_public_edge.h"
#include "platform/system_log.h"

namespace tessel::install {
namespace {

using testing::EdgeAnswer;
using testing::FakePublicEdge;
using testing::messageOf;
using testing::status;
using testing::transportFailure;

constexpr const char* kOrigin = "https://mcp.example.test";
constexpr const char* kEndpoint = "https://mcp.example.test/mcp";
constexpr const char* kAccessKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Starts from a healthy edge, so a test changes only the answer it is about and expects ok from
// the rest.
class PublicEndpointVerificationTest : public ::testing::Test {
 protected:
  PublicEndpointVerificationTest()
      : integration(testing::testPathsUnder(folder.path()),
                    testing::liveEnvironmentOf(testing::testPathsUnder(folder.path()),
                                               std::make_shared<platform::CapturingSystemLog>())) {
    edge->documents = testing::healthyDocuments(kOrigin);
    integration.publicHTTPClient = edge;
    // Counts and returns at once. With the half-second pause the rows of twenty probes would take
    // more than nine seconds each.
    integration.waitBeforePublicRetry = [this](std::stop_token) { ++pauses; };
  }

  // Yields ok when nothing is thrown and the error's message otherwise. A CancellationError is not
  // turned into text, which is why the cancellation tests can use EXPECT_THROW around this call.
  std::string verify(std::stop_token stop = {}) {
    return messageOf([&] { integration.verifyPublicEndpoint(kEndpoint, kOrigin, kAccessKey, stop); });
  }

  // Declared first because the integration's paths lie under it: it is created before the
  // integration and removed after it.
  tessel::testing::TemporaryFolder folder;
  std::shared_ptr<FakePublicEdge> edge = std::make_shared<FakePublicEdge>();
  HostedConnectionIntegration integration;
  int pauses = 0;
};

TEST_F(PublicEndpointVerificationTest, AFirstRefusalLeadsStraightToTheKeyedProbeAndTheDocuments) {
  EXPECT_EQ(verify(), "ok");
  EXPECT_EQ(pauses, 0);

  // An ASSERT, since the lines below index into the list: two probes followed by three documents.
  ASSERT_EQ(edge->requests.size(), 5u);
  EXPECT_EQ(edge->requests[0], mcpProbeRequest(kEndpoint, std::nullopt, 8));
  EXPECT_EQ(edge->requests[1], mcpProbeRequest(kEndpoint, std::string(kAccessKey), 8));
  const std::vector<std::string> documents = {
      std::string(kOrigin) + "/healthz",
      std::string(kOrigin) + "/.well-known/oauth-protected-resource/mcp",
      std::string(kOrigin) + "/.well-known/oauth-authorization-server"};
  // The documents follow the two probes, so document i is request 2 + i; the health document, for
  // example, is request 2.
  for (std::size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(documents[i]);
    services::MCPHTTPRequest expected;
    expected.method = "GET";
    expected.url = documents[i];
    expected.headers = {{"Accept", "application/json"}};
    expected.body = "";
    expected.timeout = std::chrono::seconds(8);
    // Compares the whole request, so an additional header such as the access key on a document
    // request would fail here.
    EXPECT_EQ(edge->requests[2 + i], expected);
  }
}

// Transport failures, 502, 503, 504, 530 and an answer for another URL are tried again, up to
// twenty probes. A 401 ends the wait with success. The other statuses in the table, such as 200,
// 302 or 500, end it at once, because an edge that answers so is up but has not refused the probe
// without a key.
TEST_F(PublicEndpointVerificationTest, TheReadinessWaitRetriesOnlyAnEdgeThatIsNotReady) {
  struct Case {
    const char* name;
    std::vector<EdgeAnswer> answers;
    std::string outcome;
    std::size_t probes;
    // One less than the probes, since there is no pause after the last one: twenty probes make 19
    // pauses.
    int pauses;
  };
  std::vector<EdgeAnswer> twenty503(20, status(503));
  // The 401 arrives on the twentieth probe, the last one allowed, and still counts as success.
  std::vector<EdgeAnswer> nineteenFailuresThen401(19, transportFailure());
  nineteenFailuresThen401.push_back(status(401));
  // Differs from the row of twenty 503 answers in the message: a run that ends on a transport
  // failure reports that verification could not be completed, not that the edge was late.
  std::vector<EdgeAnswer> twentyFailures(20, transportFailure());
  EdgeAnswer otherURL = status(401);
  // The status alone would be a success; the foreign URL makes the answer count as not ready.
  otherURL.reportedURL = "https://elsewhere.example.test/mcp";
  const Case cases[] = {
      {"401 at once", {status(401)}, "ok", 1, 0},
      {"530, 530, 401", {status(530), status(530), status(401)}, "ok", 3, 2},
      {"502, 504, 503, 401", {status(502), status(504), status(503), status(401)}, "ok", 4, 3},
      {"twenty 503", twenty503, std::string(kPublicMCPNotReadyInTime), 20, 19},
      {"19 transport failures, then 401", nineteenFailuresThen401, "ok", 20, 19},
      {"20 transport failures", twentyFailures, std::string(kCannotCompletePublicMCPVerification), 20, 19},
      {"an answer for another URL, then 401", {otherURL, status(401)}, "ok", 2, 1},
      {"200", {status(200)}, std::string(kPublicMCPAcceptedUnauthenticated), 1, 0},
      {"403", {status(403)}, std::string(kPublicMCPAcceptedUnauthenticated), 1, 0},
      {"302", {status(302)}, std::string(kPublicMCPAcceptedUnauthenticated), 1, 0},
      {"530, then 500", {status(530), status(500)}, std::string(kPublicMCPAcceptedUnauthenticated), 2, 1},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // The edge and the pause counter are shared by the rows, so each row starts by resetting them.
    edge->requests.clear();
    edge->unkeyedProbes.assign(testCase.answers.begin(), testCase.answers.end());
    // A last answer that would repeat must never be reached past the 20th probe.
    edge->unkeyedProbes.push_back(status(599));
    pauses = 0;
    // Calls the wait directly and not through verify(), so no keyed probe or document request
    // takes part.
    EXPECT_EQ(messageOf([&] { integration.waitForPublicMCPReadiness(kEndpoint); }), testCase.outcome);
    EXPECT_EQ(edge->unkeyedProbeCount(), testCase.probes);
    EXPECT_EQ(pauses, testCase.pauses);
  }
}

TEST_F(PublicEndpointVerificationTest, CancellationDuringAPauseEndsTheWaitAsCancellation) {
  edge->unkeyedProbes = {status(530)};
  std::stop_source source;
  // The fixture has replaced its own pause with a counter, so the real one is taken from a second
  // integration.
  auto livePause = HostedConnectionIntegration(testing::testPathsUnder(folder.path()),
                                               platform::Environment::live())
                       .waitBeforePublicRetry;
  // The first pause runs its full half second. The second requests the stop before it starts to
  // sleep, so it throws and no third probe is sent.
  integration.waitBeforePublicRetry = [&](std::stop_token stop) {
    ++pauses;
    if (pauses == 2) source.request_stop();
    livePause(stop);
  };
  EXPECT_THROW(integration.verifyPublicEndpoint(kEndpoint, kOrigin, kAccessKey, source.get_token()),
               base::CancellationError);
  EXPECT_EQ(edge->unkeyedProbeCount(), 2u);
  EXPECT_EQ(pauses, 2);
}

TEST_F(PublicEndpointVerificationTest, TheLivePauseSleepsHalfASecondUnlessStopped) {
  auto livePause = HostedConnectionIntegration(testing::testPathsUnder(folder.path()),
                                               platform::Environment::live())
                       .waitBeforePublicRetry;
  auto started = std::chrono::steady_clock::now();
  // A default stop token cannot be stopped, so this pause has to last its full length.
  livePause({});
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));

  std::stop_source source;
  // Declared after the source, so the thread is joined before the source is destroyed.
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.request_stop();
  });
  started = std::chrono::steady_clock::now();
  EXPECT_THROW(livePause(source.get_token()), base::CancellationError);
  // The stop comes after about 50 ms. A limit below the 500 ms of a full pause shows that the
  // sleep was cut short and not merely followed by a throw.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
}

TEST_F(PublicEndpointVerificationTest, ACancelledRequestStaysACancellation) {
  EdgeAnswer cancelled;
  cancelled.cancelled = true;
  edge->unkeyedProbes = {cancelled};
  EXPECT_THROW(verify(), base::CancellationError);
  // A cancelled probe is not retried, unlike a transport failure.
  EXPECT_EQ(edge->unkeyedProbeCount(), 1u);

  // Now the first probe succeeds and the health request is the one cancelled, so the document step
  // is covered as well.
  edge->unkeyedProbes = {status(401)};
  edge->documents[std::string(kOrigin) + "/healthz"] = cancelled;
  EXPECT_THROW(verify(), base::CancellationError);
}

TEST_F(PublicEndpointVerificationTest, AWrongKeyIsRefusedBeforeAnyDocument) {
  edge->keyedProbe = status(401);
  EXPECT_EQ(verify(), kPublicMCPAccessKeyRejected);
  // The documents are fetched after the keyed probe has passed, so a refused key leaves this list
  // empty.
  EXPECT_TRUE(edge->documentRequests().empty());

  // A transport failure on the keyed probe gives the general message, so a network fault is not
  // reported as a wrong key.
  edge->keyedProbe = transportFailure();
  EXPECT_EQ(verify(), kCannotCompletePublicMCPVerification);
}

// The status is judged before the body: a 404 is refused as a failed request although its body
// says ok true. With a 200 the body must be an object whose ok is the boolean true; the string
// true is not enough.
TEST_F(PublicEndpointVerificationTest, TheHealthAnswerMustBeAnObjectWithOkTrue) {
  struct Case {
    const char* name;
    EdgeAnswer answer;
    std::string outcome;
  };
  const Case cases[] = {
      {"ok true with a version", testing::answer(200, R"({"ok":true,"version":"2.0.1"})"), "ok"},
      {"ok false", testing::answer(200, R"({"ok":false,"version":"2.0.1"})"),
       std::string(kPublicCoreHealthVerificationFailed)},
      {"ok as a string", testing::answer(200, R"({"ok":"true"})"), std::string(kPublicCoreHealthVerificationFailed)},
      {"ok missing", testing::answer(200, R"({"version":"2.0.1"})"), std::string(kPublicCoreHealthVerificationFailed)},
      {"not an object", testing::answer(200, R"([{"ok":true}])"), std::string(kPublicCoreHealthVerificationFailed)},
      {"not JSON", testing::answer(200, "ok"), std::string(kPublicCoreHealthVerificationFailed)},
      {"404", testing::answer(404, R"({"ok":true})"), std::string(kPublicOAuthMetadataRequestFailed)},
      {"a redirect", testing::answer(302, ""), std::string(kPublicOAuthMetadataRequestFailed)},
      {"a transport failure", transportFailure(), std::string(kCannotCompletePublicVerification)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    edge->requests.clear();
    // Replaces the health answer alone. The other documents stay healthy, so the accepted row can
    // run through to ok.
    edge->documents[std::string(kOrigin) + "/healthz"] = testCase.answer;
    EXPECT_EQ(verify(), testCase.outcome);
  }
}

// The status and body would pass, so the differing reported URL is the sole reason for the
// refusal.
TEST_F(PublicEndpointVerificationTest, ADocumentAnsweredForAnotherURLIsInvalid) {
  EdgeAnswer moved = testing::answer(200, R"({"ok":true})");
  moved.reportedURL = "https://elsewhere.example.test/healthz";
  edge->documents[std::string(kOrigin) + "/healthz"] = moved;
  EXPECT_EQ(verify(), kPublicVerificationInvalidResponse);
}

TEST_F(PublicEndpointVerificationTest, AFailingProtectedResourceDocumentStopsBeforeTheServerDocument) {
  edge->documents[std::string(kOrigin) + "/.well-known/oauth-protected-resource/mcp"] =
      testing::answer(200, R"({"resource":"https://mcp.example.test","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})");
  EXPECT_EQ(verify(), kProtectedResourceMetadataInvalid);
  // The list ends with the failing document, which proves that the server document was not
  // requested.
  EXPECT_EQ(edge->documentRequests(),
            (std::vector<std::string>{std::string(kOrigin) + "/healthz",
                                      std::string(kOrigin) + "/.well-known/oauth-protected-resource/mcp"}));

  // Repairs the first document, as otherwise the second half would stop there again.
  edge->documents = testing::healthyDocuments(kOrigin);
  edge->documents[std::string(kOrigin) + "/.well-known/oauth-authorization-server"].body =
      R"({"issuer":"https://mcp.example.test/"})";
  EXPECT_EQ(verify(), kAuthorizationServerMetadataInvalid);
}

// The space in the host makes the endpoint unusable, and this is found before the first probe, so
// the edge sees no request.
TEST_F(PublicEndpointVerificationTest, AnEndpointThatIsNoURLSendsNothing) {
  EXPECT_EQ(messageOf([&] {
              integration.verifyPublicEndpoint("https://mcp example.test/mcp", kOrigin, kAccessKey);
            }),
            kPublicEndpointInvalid);
  EXPECT_TRUE(edge->requests.empty());
}

// The capitals and the port of the origin are kept, and an existing path is replaced, not
// extended: /old with /healthz gives /healthz.
TEST(MetadataURLTest, ReplacesThePathOfTheOriginAsTyped) {
  EXPECT_EQ(HostedConnectionIntegration::metadataURL("https://Mcp.Example.test:8443", "/healthz"),
            "https://Mcp.Example.test:8443/healthz");
  EXPECT_EQ(HostedConnectionIntegration::metadataURL("https://mcp.example.test/old", "/healthz"),
            "https://mcp.example.test/healthz");
  EXPECT_EQ(messageOf([] { HostedConnectionIntegration::metadataURL("https://bad host", "/healthz"); }),
            kCannotGenerateOAuthMetadataURL);
  // The new path must begin with a slash; one without it is refused with the same message as a bad
  // host.
  EXPECT_EQ(messageOf([] { HostedConnectionIntegration::metadataURL("https://host", "healthz"); }),
            kCannotGenerateOAuthMetadataURL);
}

}  // namespace
}  // namespace tessel::install
