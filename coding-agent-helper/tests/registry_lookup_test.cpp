/*
 * Runs the registry lookup over real HTTP against a local registry process, whose knobs make it
 * redirect, stall, pad or replace its answers. The tests cover the request that is sent, the
 * bounds on status, size and time, and the rules the returned metadata must meet. They also
 * separate the kinds of failure: a refused answer is a TesselCodingAgentFailure, while HTTP client
 * and JSON parser errors arrive under their own types. Knobs stay set until the next setKnobs, so
 * a test that loops must set or clear them for each case.
 */
#include "coding-agent-helper/registry_lookup.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/testing/temporary_folder.h"
#include "coding-agents/coding_agent_error.h"
#include "net/local_url_session_http_client.h"
#include "standins/common/testing/standin_test_session.h"
#include "standins/npm-registry/testing/npm_registry_process.h"

namespace tessel::coding_agent_helper {
namespace {

using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using standins::npm_registry::testing::kAdapterVersion;
using standins::npm_registry::testing::NpmRegistryProcess;
using standins::npm_registry::testing::standardPackagesFolder;
using namespace std::chrono_literals;

constexpr const char* kCodex = "@agentclientprotocol/codex-acp";
constexpr const char* kLatestTarget = "/@agentclientprotocol/codex-acp/latest";

TEST(RegistryLookupURLTest, NamesTheScopedPackageUnescaped) {
  RegistryOrigin production = productionRegistryOrigin();
  // The host is read from the origin, so this test holds for whatever production host is
  // configured; the scope's '@' and '/' must appear as they are, not percent-encoded.
  EXPECT_EQ(latestURL(production, kCodex), "https://" + production.host + "/@agentclientprotocol/codex-acp/latest");
  EXPECT_EQ(latestURL({"http", "127.0.0.1", 4873}, "plain"), "http://127.0.0.1:4873/plain/latest");
}

// Members are built in the order they are declared, and that order matters: the registry must be
// running before lookup_ can be given its origin, and client_ must exist before it is handed over.
// The idle timeout is short so that a stall test ends quickly, while the request timeout is far
// longer and does not get in first.
class RegistryLookupTest : public ::testing::Test {
 protected:
  // Gives no value when the lookup succeeds. HTTP and JSON errors are not caught here, so a test
  // that expects those calls latest() directly.
  std::optional<TesselCodingAgentError> lookupError() {
    try {
      lookup_.latest(kCodex);
      return std::nullopt;
    } catch (const TesselCodingAgentFailure& failure) {
      return failure.error();
    }
  }

  // The registry's own answer with `change` applied, served as the body of "latest".
  void serveChanged(const std::function<void(base::Json&)>& change) {
    // This is itself a checked lookup, so the registry must be giving a good answer when it runs;
    // otherwise it throws before `change` is applied.
    base::Json document = lookup_.latest(kCodex);
    change(document);
    registry_.setKnobs({{"latest_body", document.dump()}});
  }

  testing::TemporaryFolder home_;
  testing::StandinTestSession session_{home_.path()};
  NpmRegistryProcess registry_{home_.path(), standardPackagesFolder(), home_.path() / "registry.log"};
  net::LocalURLSessionHTTPClient client_;
  RegistryLookup lookup_{*parseRegistryOrigin(registry_.origin()), client_,
                         RegistryLookupLimits{.requestTimeout = 10s, .idleTimeout = 500ms}};
};

TEST_F(RegistryLookupTest, AsksOnceWithOnlyAcceptAndPassesTheWholeAnswerOn) {
  base::Json answer = lookup_.latest(kCodex);
  EXPECT_EQ(answer["name"], kCodex);
  EXPECT_EQ(answer["version"], kAdapterVersion);
  EXPECT_TRUE(answer.contains("bin")) << "members beyond the rules are kept";
  auto requests = registry_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kLatestTarget);
  // Comparing the whole set of names catches a header that the client adds on its own, such as a
  // user agent. Host is there because HTTP/1.1 requires it.
  std::set<std::string> names;
  for (const auto& [name, value] : requests[0].headers) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"Accept", "Host"}));
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(RegistryLookupTest, AnyStatusButTwoHundredFailsAndARedirectIsNeverFollowed) {
  // The redirect leads back to the same registry, so following it would show up in the request
  // list read below.
  const std::string elsewhere = registry_.origin() + "/elsewhere";
  // 204 is a success status too, yet it is refused: only 200 counts.
  for (const base::Json& knobs : {base::Json{{"redirect", {{"status", 301}, {"location", elsewhere}}}},
                                  base::Json{{"redirect", {{"status", 302}, {"location", elsewhere}}}},
                                  base::Json{{"status", 404}}, base::Json{{"status", 204}}}) {
    registry_.setKnobs(knobs);
    EXPECT_EQ(lookupError(), TesselCodingAgentError::registryFailed) << knobs.dump();
  }
  // Goes over the requests of all four cases; a followed redirect would have left one for
  // "/elsewhere".
  for (const auto& request : registry_.requests()) EXPECT_EQ(request.target, kLatestTarget);
}

TEST_F(RegistryLookupTest, TheBodyMayHoldOneMebibyteAndNotOneByteMore) {
  // 1,048,576 is 1024 * 1024. The first body must still pass the metadata rules, so the refusal of
  // the second comes from its one extra byte.
  registry_.setKnobs({{"body_bytes", 1'048'576}});
  EXPECT_EQ(lookupError(), std::nullopt);
  registry_.setKnobs({{"body_bytes", 1'048'577}});
  EXPECT_EQ(lookupError(), TesselCodingAgentError::registryFailed);
  // Streamed without a length, the bound still holds.
  registry_.setKnobs({{"body_bytes", 1'048'577}, {"stall_ms", 1}});
  EXPECT_EQ(lookupError(), TesselCodingAgentError::registryFailed);
}

TEST_F(RegistryLookupTest, TransportAndParserFailuresPassThroughUnchanged) {
  registry_.setKnobs({{"latest_body", "not json"}});
  EXPECT_THROW(lookup_.latest(kCodex), base::JsonError);
  // A stall of 2000 ms is longer than the 500 ms idle timeout but well within the 10 s request
  // timeout, so idleTimeout is the failure to expect.
  registry_.setKnobs({{"stall_ms", 2000}});
  try {
    lookup_.latest(kCodex);
    ADD_FAILURE() << "a stalled answer was read";
  } catch (const net::HttpError& error) {
    EXPECT_EQ(error.failure, net::HttpFailure::idleTimeout);
  }
  // Comes last because the registry cannot answer any more after this.
  registry_.stop();
  try {
    lookup_.latest(kCodex);
    ADD_FAILURE() << "a stopped registry answered";
  } catch (const net::HttpError& error) {
    EXPECT_EQ(error.failure, net::HttpFailure::transport);
  }
}

TEST_F(RegistryLookupTest, RefusesAnswersThatBreakTheMetadataRules) {
  const std::string base = registry_.origin();
  const std::string tarball = base + "/@agentclientprotocol/codex-acp/-/codex-acp-1.2.3.tgz";
  // 86 digits and two pads decode to 64 bytes, the length of a SHA-512 digest.
  const std::string sha512 = "sha512-" + std::string(86, 'A') + "==";
  struct Case {
    const char* name;
    std::function<void(base::Json&)> change;
    bool passes;
  };
  std::vector<Case> cases = {
      {"version 0.0.0", [](base::Json& d) { d["version"] = "0.0.0"; }, true},
      {"literal dots in the file name", [&](base::Json& d) { d["dist"]["tarball"] = base + "/a/-/a.b.c-1.0.0.tgz"; }, true},
      {"version 1.02.3", [](base::Json& d) { d["version"] = "1.02.3"; }, false},
      {"version v1.2.3", [](base::Json& d) { d["version"] = "v1.2.3"; }, false},
      {"version 1.2", [](base::Json& d) { d["version"] = "1.2"; }, false},
      {"version 1.2.3-beta.1", [](base::Json& d) { d["version"] = "1.2.3-beta.1"; }, false},
      {"version a number", [](base::Json& d) { d["version"] = 1; }, false},
      {"another package", [](base::Json& d) { d["name"] = "@agentclientprotocol/claude-agent-acp"; }, false},
      {"no name", [](base::Json& d) { d.erase("name"); }, false},
      {"no dist", [](base::Json& d) { d.erase("dist"); }, false},
      {"no tarball", [](base::Json& d) { d["dist"].erase("tarball"); }, false},
      {"no integrity", [](base::Json& d) { d["dist"].erase("integrity"); }, false},
      {"integrity of 32 bytes", [](base::Json& d) { d["dist"]["integrity"] = "sha512-" + std::string(43, 'A') + "="; }, false},
      {"sha256 integrity", [](base::Json& d) { d["dist"]["integrity"] = "sha256-" + std::string(86, 'A') + "=="; }, false},
      {"sha1 integrity", [](base::Json& d) { d["dist"]["integrity"] = "sha1-" + std::string(27, 'A') + "="; }, false},
      {"tarball with a query", [&](base::Json& d) { d["dist"]["tarball"] = tarball + "?"; }, false},
      {"tarball with a fragment", [&](base::Json& d) { d["dist"]["tarball"] = tarball + "#x"; }, false},
      {"tarball with a user", [&](base::Json& d) { d["dist"]["tarball"] = "http://u@" + base.substr(7) + "/x.tgz"; }, false},
      {"tarball over https", [&](base::Json& d) { d["dist"]["tarball"] = "https://" + base.substr(7) + "/x.tgz"; }, false},
      {"tarball on another host", [&](base::Json& d) { d["dist"]["tarball"] = "http://localhost:1/x.tgz"; }, false},
      {"tarball with an encoded dot", [&](base::Json& d) { d["dist"]["tarball"] = base + "/a/%2E%2E/x.tgz"; }, false},
      {"not an object", [](base::Json& d) { d = base::Json::array({d}); }, false},
  };
  for (const Case& each : cases) {
    // Drops the body served for the previous case. Without this, serveChanged would look up that
    // broken document and throw instead of starting from the registry's own answer.
    registry_.setKnobs(base::Json::object());
    serveChanged([&](base::Json& document) {
      // Set before the case's change, so every case starts from an integrity that passes and an
      // integrity case can still overwrite it.
      document["dist"]["integrity"] = sha512;
      each.change(document);
    });
    // The registry did answer here, so a broken rule must give invalidPackage, not the
    // registryFailed used for a bad status or size.
    EXPECT_EQ(lookupError(), each.passes ? std::nullopt : std::optional(TesselCodingAgentError::invalidPackage))
        << each.name;
  }
}

}  // namespace
}  // namespace tessel::coding_agent_helper
