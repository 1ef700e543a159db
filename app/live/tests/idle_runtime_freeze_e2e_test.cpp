// The freeze against a real tessel-launchd and a loopback server standing for the Core's
// runtime status.
#include "app/live/idle_runtime_freeze.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/live/update_service_state.h"
#include "base/testing/file_checks.h"
#include "base/testing/loopback_port.h"
#include "config/service/environment_keys.h"
#include "net/local_url_session_http_client.h"
#include "standins/testing/live_service_world.h"
#include "update/update_error.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using Kind = update::TesselUpdateError::Kind;

const std::string kKey(64, 'e');

TEST(LoopbackAddressTest, OnlyLoopbackAddressesMayReceiveTheKey) {
  for (const char* host : {"127.0.0.1", "127.9.8.7", "127.255.255.255", "::1", "[::1]"})
    EXPECT_TRUE(isLoopbackAddress(host)) << host;
  for (const char* host : {"10.0.0.1", "0.0.0.0", "128.0.0.1", "126.255.255.255", "localhost",
                           "::", "::ffff:127.0.0.1", "[::1", "", "127.0.0.1.example"})
    EXPECT_FALSE(isLoopbackAddress(host)) << host;
}

// Counts the requests it passes on to the loopback client.
class CountingClient : public net::HttpClient {
 public:
  net::HttpResponse data(const net::HttpRequest& request, std::stop_token stop) override {
    ++requests;
    return live_.data(request, stop);
  }
  std::atomic<int> requests = 0;

 private:
  net::LocalURLSessionHTTPClient live_;
};

// Stands for the Core's runtime status on a free loopback port: `answer` decides each reply;
// every request is remembered with its path and Authorization field.
class RuntimeStatusServer {
 public:
  RuntimeStatusServer() : port_(tessel::testing::freeLoopbackPort()) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(request.path + " " + request.get_header_value("Authorization"));
      }
      if (request.path == "/internal/runtime/status" && redirect_) {
        response.status = 302;
        response.set_header("Location", "/locked");
        return;
      }
      response.set_content(body_, "application/json");
    });
    EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port_));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RuntimeStatusServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::string body_ = R"({"update_locked":true,"active_work":false})";
  bool redirect_ = false;

 private:
  int port_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

class IdleRuntimeFreezeTest : public ::testing::Test,
                              protected standins::testing::LiveServiceWorld {
 protected:
  IdleRuntimeFreezeTest() { configureCore("127.0.0.1", server_.port()); }

  void configureCore(const std::string& host, int port) {
    std::ofstream(paths_.configurationFile(), std::ios::trunc)
        << config::kKestrelHostKey << "=" << host << "\n"
        << config::kKestrelPortKey << "=" << port << "\n"
        << config::kKestrelAuthTokenKey << "=" << kKey << "\n";
  }

  // The freeze's error kind; none when it froze.
  std::optional<Kind> freeze(bool reuse) {
    try {
      freeze_.freezeIdleRuntime(*controller_, reuse);
      return std::nullopt;
    } catch (const update::TesselUpdateError& error) {
      return error.kind();
    }
  }

  fs::path record() const { return paths_.updateServiceStateFile(); }
  std::string pendingRecord(const std::string& members) const {
    return R"({"core_enabled":true,"tunnel_enabled":false,"product_namespace":")" +
           identity_.productNamespace + "\"" + members + "}";
  }

  RuntimeStatusServer server_;
  std::shared_ptr<CountingClient> client_ = std::make_shared<CountingClient>();
  IdleRuntimeFreeze freeze_{client_};
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
};

TEST_F(IdleRuntimeFreezeTest, ALockedIdleCoreIsFrozenWithTheKeyOverLoopback) {
  EXPECT_EQ(freeze(false), std::nullopt);

  update::DesktopUpdateServiceState state =
      update::decodeUpdateServiceState(readFile(record()));
  EXPECT_EQ(state.updateLocked, true);
  EXPECT_EQ(state.schemaVersion, 1);
  EXPECT_FALSE(state.coreEnabled);
  EXPECT_EQ(state.productNamespace, identity_.productNamespace);
  EXPECT_EQ(modeOf(record()), 0600);
  EXPECT_EQ(server_.seen(),
            (std::vector<std::string>{"/internal/runtime/status Bearer " + kKey}));
}

TEST_F(IdleRuntimeFreezeTest, AHostOutsideLoopbackIsBusyWithoutARequest) {
  configureCore("10.0.0.1", server_.port());

  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_EQ(client_->requests, 0);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(IdleRuntimeFreezeTest, ARedirectFromTheStatusIsNotFollowed) {
  server_.redirect_ = true;

  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_EQ(server_.seen(),
            (std::vector<std::string>{"/internal/runtime/status Bearer " + kKey}));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(IdleRuntimeFreezeTest, ACoreThatIsNotLockedAndIdleIsBusyAndTheRecordPutBack) {
  const std::string pending = pendingRecord(R"(,"schema_version":1,"update_locked":false)");
  for (const char* body : {R"({"update_locked":true,"active_work":true})",
                           R"({"update_locked":false,"active_work":false})",
                           R"({"active_work":false})", "not json"}) {
    SCOPED_TRACE(body);
    server_.body_ = body;
    fs::remove(record());
    EXPECT_EQ(freeze(true), Kind::busy);
    EXPECT_FALSE(fs::exists(record()));

    writeFile(record(), pending, 0600);
    EXPECT_EQ(freeze(true), Kind::busy);
    EXPECT_EQ(readFile(record()), pending);
  }
}

TEST_F(IdleRuntimeFreezeTest, AnExistingRecordIsReusedOnlyWhenPendingForThisProduct) {
  struct Case {
    const char* name;
    std::string bytes;
    bool reuse;
    std::optional<Kind> expected;
  };
  const Case cases[] = {
      {"pending, reuse", pendingRecord(R"(,"schema_version":1,"update_locked":false)"), true,
       std::nullopt},
      {"no lock member, reuse", pendingRecord(R"(,"schema_version":1)"), true, std::nullopt},
      {"pending, no reuse", pendingRecord(R"(,"schema_version":1,"update_locked":false)"), false,
       Kind::needsAttention},
      {"locked", pendingRecord(R"(,"schema_version":1,"update_locked":true)"), true, Kind::busy},
      {"schema 2", pendingRecord(R"(,"schema_version":2,"update_locked":false)"), true, Kind::busy},
      {"other product",
       R"({"core_enabled":true,"tunnel_enabled":false,"product_namespace":"app.other","schema_version":1})",
       true, Kind::busy},
      {"not json", "{", true, Kind::busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.bytes, 0600);
    EXPECT_EQ(freeze(c.reuse), c.expected);
    if (c.expected) {
      EXPECT_EQ(readFile(record()), c.bytes);
    } else {
      update::DesktopUpdateServiceState state =
          update::decodeUpdateServiceState(readFile(record()));
      EXPECT_EQ(state.updateLocked, true);
      EXPECT_TRUE(state.coreEnabled);
    }
  }
}

}  // namespace
}  // namespace tessel::app
