// The health wait against a cpp-httplib server on 127.0.0.1 that answers from a script.
#include "internal/updateengine/health.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/testing/loopback_port.h"
#include "internal/context/context.h"
#include "net/local_url_session_http_client.h"

namespace tessel::updateengine {
namespace {

using namespace std::chrono_literals;

// One scripted answer of /healthz.
struct Answer {
  int status = 200;
  std::string body;
};

// /healthz gives the script's answers in turn, the last one again once the script is used up;
// /moved redirects to /target; /huge sends a short good object and a first piece of a 1 MiB body,
// then holds the rest until the test lets it go. Every request's path is recorded.
class HealthServer {
 public:
  explicit HealthServer(std::vector<Answer> script) : script_(std::move(script)) {
    server_.Get("/healthz", [this](const httplib::Request&, httplib::Response& response) {
      Answer answer = next("/healthz");
      response.status = answer.status;
      response.set_content(answer.body, "application/json");
    });
    server_.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
      // The answer is dropped here; next() is called to record the path, which later shows whether
      // a redirect was followed.
      next("/moved");
      response.status = 302;
      response.set_header("Location", "/target");
    });
    server_.Get("/target", [this](const httplib::Request&, httplib::Response& response) {
      next("/target");
      response.set_content(R"({"ok":true,"version":"1.2.0"})", "application/json");
    });
    server_.Get("/huge", [this](const httplib::Request&, httplib::Response& response) {
      next("/huge");
      // The whole length is declared up front, and the provider is called again with the number of
      // body bytes already sent until that length is reached.
      response.set_content_provider(kHugeBody, "application/json",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      return sendHugePiece(offset, sink);
                                    });
    });
    // Binding comes before the thread starts, so port_ is fixed before url() can read it. The loop
    // below holds the constructor until the server runs, so the destructor's stop() has a running
    // server to end.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~HealthServer() {
    // The order matters: a /huge handler may still be waiting on changed_, so it is released
    // before the server stops, and the join comes before the members the handlers use are
    // destroyed.
    letGo();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Lets /huge send the rest of its body.
  void letGo() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  static constexpr std::size_t kHugeBody = 1024 * 1024;
  static constexpr std::size_t kFirstPiece = 8 * 1024;

 private:
  Answer next(const std::string& path) {
    std::lock_guard lock(mutex_);
    seen_.push_back(path);
    // An empty script must be caught first, since size() - 1 would wrap around; it answers 200
    // with an empty body. Otherwise the index stops at the last entry: a script of two gives
    // indexes 0, 1, 1, 1.
    if (script_.empty()) return {};
    return script_[std::min(served_++, script_.size() - 1)];
  }

  bool sendHugePiece(std::size_t offset, httplib::DataSink& sink) {
    // The first call sends the object and blanks up to 8192 bytes. The next comes with offset 8192
    // and sends the other 1048576 - 8192 = 1040384 bytes, which makes up the declared length.
    if (offset == 0) {
      std::string piece = R"({"ok":true,"version":"1.2.0"})";
      piece.resize(kFirstPiece, ' ');
      return sink.write(piece.data(), piece.size());
    }
    std::unique_lock lock(mutex_);
    // The predicate also covers a letGo() that came before this wait. After 10 s the rest is sent
    // even without it, so a handler is not held for good.
    changed_.wait_for(lock, 10s, [this] { return released_; });
    const std::string rest(kHugeBody - kFirstPiece, ' ');
    return sink.write(rest.data(), rest.size());
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> script_;
  std::size_t served_ = 0;
  std::vector<std::string> seen_;
  bool released_ = false;
};

Answer health(bool ok, const std::string& version) {
  return {200, std::string(R"({"ok":)") + (ok ? "true" : "false") + R"(,"version":")" + version + "\"}"};
}

// A good answer of exactly `size` bytes, padded inside the object.
Answer paddedGood(std::size_t size) {
  // The head has 36 bytes and the tail 2, so `size` must be at least 38 or the subtraction wraps
  // around; 100 gives 62 padding characters. As the object closes on its last byte, a reader that
  // stops one byte short cannot parse it.
  const std::string head = R"({"ok":true,"version":"1.2.0","pad":")";
  const std::string tail = "\"}";
  return {200, head + std::string(size - head.size() - tail.size(), 'x') + tail};
}

// The text WaitForVersion threw, "" when it passed.
std::string waitFor(const std::vector<std::string>& urls, std::chrono::nanoseconds budget) {
  base::SteadyClock clock;
  try {
    WaitForVersion(context::Context(clock), urls, "1.2.0", budget);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(HealthWaitTest, PassesOnlyOnTwoGoodAnswersInARowAndOtherwiseGivesTheLastError) {
  struct Case {
    const char* name;
    std::vector<Answer> script;
    // The URLs asked, "<url>" standing for /healthz of the server.
    std::vector<std::string> urls;
    std::chrono::milliseconds budget;
    // "" for a pass; "<url>" stands for /healthz's URL.
    std::string expected;
    // The requests /healthz gets in all (checked for passes).
    std::size_t requests = 0;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/healthz";
  // A one-answer script repeats, so a pass takes 2 requests. In "good, bad, good, good" the 1.1.0
  // answer breaks the row after one good answer, and the two that follow it complete a new one, 4
  // in all. Refused and blank URLs never reach this server and add nothing to its count.
  const std::vector<Case> cases = {
      {"v1.2.0 reported for 1.2.0", {health(true, "v1.2.0")}, {"<url>"}, 5000ms, "", 2},
      {"blanks around the URL", {health(true, "1.2.0")}, {"  <url>\n"}, 5000ms, "", 2},
      {"good, bad, good, good", {health(true, "1.2.0"), health(true, "1.1.0"), health(true, "1.2.0"),
                                 health(true, "1.2.0")}, {"<url>"}, 5000ms, "", 4},
      {"a refused URL before a good one", {health(true, "1.2.0")}, {refused, "", "<url>"}, 5000ms, "", 2},
      {"a short object followed by garbage", {{200, R"({"ok":true,"version":"1.2.0"} not json {{{)"}}, {"<url>"},
       5000ms, "", 2},
      {"an object of exactly the limit", {paddedGood(kHealthBodyLimit)}, {"<url>"}, 5000ms, "", 2},
      {"ok false for the whole budget", {health(false, "1.2.0")}, {"<url>"}, 1200ms,
       "<url> reports version 1.2.0 (ok=false), target is v1.2.0"},
      {"another version for the whole budget", {health(true, "1.3.0")}, {"<url>"}, 1200ms,
       "<url> reports version 1.3.0 (ok=true), target is v1.2.0"},
      {"503", {{503, "{}"}}, {"<url>"}, 1200ms, "<url> returned HTTP 503"},
      {"an object one byte past the limit", {paddedGood(kHealthBodyLimit + 1)}, {"<url>"}, 1200ms,
       "parse <url>: "},
      {"not an object", {{200, "[true]"}}, {"<url>"}, 1200ms, "parse <url>: "},
      {"blank URLs only", {}, {"", "  "}, 1200ms, "no healthy Kestrel health endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server for each case starts the script and the request record afresh.
    HealthServer server(c.script);
    auto filled = [&](std::string text) {
      if (auto at = text.find("<url>"); at != std::string::npos) text.replace(at, 5, server.url("/healthz"));
      return text;
    };
    std::vector<std::string> urls;
    for (const auto& url : c.urls) urls.push_back(filled(url));

    const auto start = std::chrono::steady_clock::now();
    const std::string text = waitFor(urls, c.budget);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    if (c.expected.empty()) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(server.seen().size(), c.requests);
    } else {
      // Only the start is compared, because the parse errors go on with details that the table
      // leaves open.
      EXPECT_EQ(text.rfind(filled(c.expected), 0), 0u) << text;
      // The clock is real, so the six failing cases take at least 1.2 s each. The lower bound
      // shows that the wait does not give up early, even when there is no URL to ask.
      EXPECT_GE(elapsed, c.budget);
    }
  }
}

TEST(HealthWaitTest, RedirectIsNeverFollowed) {
  HealthServer server({});
  const std::string moved = server.url("/moved");

  // /target would give a good answer, so following the redirect would let the wait pass and return
  // "" here.
  EXPECT_EQ(waitFor({moved}, 800ms), moved + " returned HTTP 302");
  for (const auto& path : server.seen()) EXPECT_EQ(path, "/moved");
}

TEST(HealthWaitTest, ReadsTheFirstBytesOfAHugeBodyWithoutWaitingForTheRest) {
  HealthServer server({});
  base::SteadyClock clock;
  net::LocalURLSessionHTTPClient client;

  // The rest of the body is held until the test lets it go: an answer that needed it would run
  // into the request's bound and fail.
  const HealthResponse answer = readHealth(context::Context(clock), client, server.url("/huge"));
  server.letGo();

  EXPECT_EQ(answer, (HealthResponse{.ok = true, .version = "1.2.0"}));
}

TEST(HealthWaitTest, AnEndedContextEndsTheWaitWithItsError) {
  HealthServer server({health(false, "1.2.0")});
  // This clock does not run by itself, so the 45 s budget cannot run out and the stop request is
  // what ends the wait.
  base::ManualClock clock;
  std::stop_source stop;
  context::Context ctx(clock, std::nullopt, stop.get_token());
  std::string text;
  std::thread waiter([&] {
    try {
      WaitForVersion(ctx, {server.url("/healthz")}, "1.2.0", 45s);
    } catch (const base::Error& error) {
      text = error.what();
    }
  });
  // The stop is requested only once the waiter sleeps on the clock, which makes this a test of
  // waking a wait in progress, not of entering one with an ended context.
  ASSERT_TRUE(clock.waitForSleepers(1));
  stop.request_stop();
  // `text` is written on the waiter's thread, so it may be read only after the join.
  waiter.join();

  EXPECT_EQ(text, context::kCanceled);
}

}  // namespace
}  // namespace tessel::updateengine
