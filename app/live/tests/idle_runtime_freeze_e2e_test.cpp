// The app's freeze on a real controller with its own tessel-launchd; the freeze's answers to
// the Core's runtime status are the update client's own tests.
#include "app/live/idle_runtime_freeze.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "base/testing/file_checks.h"
#include "net/local_url_session_http_client.h"
#include "standins/testing/live_service_world.h"
#include "update/update_error.h"
#include "update/update_state_files.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using Kind = update::TesselUpdateError::Kind;

// Counts the requests it passes on to the loopback client.
class CountingClient : public net::HttpClient {
 public:
  net::HttpResponse data(const net::HttpRequest& request, std::stop_token stop) override {
    // Counted before the request is passed on, so one that throws in the loopback client counts as
    // well.
    ++requests;
    return live_.data(request, stop);
  }
  // Atomic, so the count holds whichever thread sends the request.
  std::atomic<int> requests = 0;

 private:
  net::LocalURLSessionHTTPClient live_;
};

class IdleRuntimeFreezeTest : public ::testing::Test,
                              protected standins::testing::LiveServiceWorld {
 protected:
  // The freeze's error kind; none when it froze.
  std::optional<Kind> freeze(bool reuse) {
    // Only update errors become a kind. Another exception escapes and fails the test, so it cannot
    // pass for a refusal.
    try {
      freeze_.freezeIdleRuntime(*controller_, reuse);
      return std::nullopt;
    } catch (const update::TesselUpdateError& error) {
      return error.kind();
    }
  }

  fs::path record() const { return paths_.updateServiceStateFile(); }

  std::shared_ptr<CountingClient> client_ = std::make_shared<CountingClient>();
  // Must stay below `client_`: members are initialized in declaration order, and the freeze takes
  // a copy of that pointer, which the test shares in order to read the count.
  IdleRuntimeFreeze freeze_{client_};
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
};

TEST_F(IdleRuntimeFreezeTest, AStoppedCoreIsFrozenWithoutARequest) {
  // The fixture never starts its controller, so there is no Core to ask and no pid to record. The
  // zero request count below confirms that the freeze decided this without the network.
  EXPECT_EQ(freeze(false), std::nullopt);

  update::DesktopUpdateServiceState state = update::decodeUpdateServiceState(readFile(record()));
  EXPECT_EQ(state.updateLocked, true);
  EXPECT_FALSE(state.coreEnabled);
  EXPECT_FALSE(state.tunnelEnabled);
  EXPECT_EQ(state.oldCorePID, std::nullopt);
  EXPECT_EQ(state.productNamespace, identity_.productNamespace);
  EXPECT_EQ(modeOf(record()), 0600);
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(IdleRuntimeFreezeTest, ARecordLeftInPlaceIsReusedOnlyWhenAskedAndReadable) {
  // Says that the Core is enabled although it is stopped here. After a reuse, `coreEnabled` being
  // true therefore shows that the value came from this record; a fresh freeze of a stopped Core
  // writes false, as in the test above.
  const std::string pending = R"({"schema_version":1,"core_enabled":true,"tunnel_enabled":false,)"
                              R"("product_namespace":")" + identity_.productNamespace + "\"}";
  writeFile(record(), pending, 0600);
  EXPECT_EQ(freeze(false), Kind::needsAttention);
  // A refusal must leave the earlier record byte for byte, since it may be the only note of which
  // services were enabled.
  EXPECT_EQ(readFile(record()), pending);

  // The record carries no lock field, so the lock read back below was added by the freeze.
  EXPECT_EQ(freeze(true), std::nullopt);
  update::DesktopUpdateServiceState state = update::decodeUpdateServiceState(readFile(record()));
  EXPECT_EQ(state.updateLocked, true);
  EXPECT_TRUE(state.coreEnabled);

  // The first text is not JSON. The second parses, but gives `core_enabled` as the number 1
  // instead of a boolean. Both must end as busy, with the bytes untouched, even though reuse was
  // asked for.
  for (const char* bytes : {"{", R"({"schema_version":1,"core_enabled":1,"tunnel_enabled":false})"}) {
    SCOPED_TRACE(bytes);
    writeFile(record(), bytes, 0600);
    EXPECT_EQ(freeze(true), Kind::busy);
    EXPECT_EQ(readFile(record()), bytes);
  }
}

}  // namespace
}  // namespace tessel::app
