// Downloads: a 2xx body streamed to a descriptor with progress, everything else returned, and the
// request's bounds and stop token holding while the body flows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/temporary_folder.h"
#include "net/http_client.h"
#include "net/tests/client_fixture.h"
#include "net/tests/http_test_servers.h"

namespace tessel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// A file in a temporary folder, open for writing, closed and removed with the value.
class DownloadFile {
 public:
  // Relies on folder_ being declared before path_, since members are built in declaration order
  // and the path is taken from the folder.
  explicit DownloadFile(int flags = O_WRONLY | O_CREAT | O_TRUNC) : path_(folder_.path() / "download") {
    // Made first, so that a read-only descriptor has a file to open.
    std::ofstream(path_).flush();
    // The file exists by now, so the mode 0600, which applies on creation, changes nothing here,
    // and O_CREAT may be left out of `flags`.
    fd_ = ::open(path_.c_str(), flags | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open the download file");
  }
  ~DownloadFile() { ::close(fd_); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  int fd() const { return fd_; }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing::TemporaryFolder folder_;
  std::filesystem::path path_;
  int fd_ = -1;
};

// GoogleTest builds a new fixture for each test, so the file and the progress list start empty.
// `record` captures `this`, so it must not outlive the fixture.
template <typename Client>
class DownloadTest : public HttpClientTest<Client> {
 protected:
  DownloadFile file;
  std::vector<DownloadProgress> progress;
  DownloadProgressCallback record = [this](const DownloadProgress& now) { progress.push_back(now); };
};
TYPED_TEST_SUITE(DownloadTest, ClientKinds, ClientNames);

TYPED_TEST(DownloadTest, SuccessfulBodyGoesToTheDescriptorWithProgressAfterEachPiece) {
  constexpr std::size_t kSize = 3 * kMiB + 123;
  this->server.addStreamedRoute("/announced", {.size = kSize, .announceLength = true});
  this->server.addStreamedRoute("/chunked", {.size = kSize, .announceLength = false});
  this->server.start();

  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "chunked");
    // Locals of the round hide the fixture's members, so the chunked round does not start from the
    // bytes of the first.
    DownloadFile file;
    std::vector<DownloadProgress> seen;
    HttpRequest request = get(this->server.origin() + (announced ? "/announced" : "/chunked"));

    HttpResponse response = this->client->download(
        request, file.fd(), [&](const DownloadProgress& now) { seen.push_back(now); });

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 3 MiB.
    EXPECT_TRUE(file.contents() == streamedBody(kSize));
    // More than one report shows that the body was streamed; stopping here on failure also keeps
    // back() below off an empty vector.
    ASSERT_GT(seen.size(), 1u);
    for (std::size_t index = 1; index < seen.size(); ++index) EXPECT_GT(seen[index].received, seen[index - 1].received);
    EXPECT_EQ(seen.back().received, kSize);
    std::optional<std::uint64_t> total = announced ? std::optional<std::uint64_t>(kSize) : std::nullopt;
    for (const DownloadProgress& step : seen) EXPECT_EQ(step.total, total);
  }
}

TYPED_TEST(DownloadTest, AnswerOtherThanSuccessComesBackAndLeavesTheFileAlone) {
  this->server.routes().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such release", "text/plain");
  });
  this->server.routes().Get("/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/elsewhere", 302);
  });
  this->server.start();

  for (const char* path : {"/missing", "/moved"}) {
    SCOPED_TRACE(path);
    HttpResponse response = this->client->download(get(this->server.origin() + path), this->file.fd(), this->record);
    EXPECT_NE(response.status / 100, 2);
  }
  EXPECT_EQ(this->client->download(get(this->server.origin() + "/missing"), this->file.fd(), this->record).body,
            "no such release");
  EXPECT_EQ(this->file.contents(), "");
  EXPECT_TRUE(this->progress.empty());
  // Two requests from the loop and one for the body make 3; following the redirect to /elsewhere
  // would have made a fourth.
  EXPECT_EQ(this->server.seen().size(), 3u);
}

TYPED_TEST(DownloadTest, StopWhileTheBodyFlowsCancelsAtOnce) {
  // Two pieces, then the server holds the rest back until the test ends.
  this->server.addStreamedRoute("/release", {.size = kMiB, .piece = 64 * 1024, .holdAfterPieces = 2});
  this->server.start();
  std::stop_source stop;
  // The stop comes from inside the progress callback, so it is sure to fall while the body is
  // still in flight: the server sends at most 2 * 64 KiB = 128 KiB of the 1 MiB.
  DownloadProgressCallback stopOnFirstPiece = [&](const DownloadProgress& now) {
    this->progress.push_back(now);
    stop.request_stop();
  };
  HttpRequest request = get(this->server.origin() + "/release");
  // Far above the 2 s allowed below, so a quick end can be put down to the stop and not to the
  // time-out.
  request.timeout = 30s;

  Clock::time_point start = Clock::now();
  EXPECT_THROW(this->client->download(request, this->file.fd(), stopOnFirstPiece, stop.get_token()),
               base::CancellationError);

  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_EQ(this->progress.size(), 1u);
  // The pattern depends on the offset alone, so a prefix can be rebuilt from the reported count.
  // Equality means that each reported byte was in the file and nothing was written after the
  // report.
  EXPECT_EQ(this->file.contents(), streamedBody(this->progress.front().received));
}

TYPED_TEST(DownloadTest, BodyBoundHoldsForDownloads) {
  // Without an announced length the client cannot refuse the answer from its headers, so the bound
  // has to trip on bytes counted as they arrive.
  this->server.addStreamedRoute("/big", {.size = 8 * kMiB, .announceLength = false});
  this->server.start();
  HttpRequest request = get(this->server.origin() + "/big");
  request.maxBodyBytes = kMiB;

  try {
    this->client->download(request, this->file.fd(), this->record);
    ADD_FAILURE() << "a download past its bound was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.failure, HttpFailure::bodyTooLarge);
  }
  // What arrived before the bound was hit may stay in the file, so the size is checked as a limit,
  // not as zero.
  EXPECT_LE(this->file.contents().size(), kMiB);
  ASSERT_FALSE(this->progress.empty());
  EXPECT_LE(this->progress.back().received, kMiB);
}

TEST(DownloadDescriptorTest, DescriptorThatRefusesWritesIsATransportError) {
  LoopbackServer server;
  server.addStreamedRoute("/release", {.size = 4096});
  server.start();
  DownloadFile readOnly(O_RDONLY);
  LocalURLSessionHTTPClient client;

  try {
    // The descriptor opens without trouble and fails at the first write, after the server has
    // answered 200, so this reaches the error path in the middle of a transfer.
    client.download(get(server.origin() + "/release"), readOnly.fd(), {});
    ADD_FAILURE() << "a download into a read-only descriptor succeeded";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.failure, HttpFailure::transport);
    EXPECT_NE(std::string(error.what()).find("cannot write"), std::string::npos) << error.what();
  }
}

// A client that only answers data(), so download() is the interface's own.
class CannedClient : public HttpClient {
 public:
  explicit CannedClient(HttpResponse answer) : answer_(std::move(answer)) {}
  // Ignores the request, its bound included, so what the test sees of limits is the work of the
  // inherited download().
  HttpResponse data(const HttpRequest&, std::stop_token) override { return answer_; }

 private:
  HttpResponse answer_;
};

TEST(DownloadDescriptorTest, ClientWithoutStreamingWritesTheWholeBodyAtOnce) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::uint64_t maxBodyBytes;
    std::string written;
    std::string returned;
    std::optional<HttpFailure> failure;
  };
  // The body has 13 bytes: under a bound of 1024 it is written and reported once as {13, 13},
  // under a bound of 4 it fails with nothing written. The 500 answer's text is returned and the
  // file stays empty.
  const std::vector<Case> cases = {
      {"success", 200, "release bytes", 1024, "release bytes", "", std::nullopt},
      {"server error", 500, "try later", 1024, "", "try later", std::nullopt},
      {"past the bound", 200, "release bytes", 4, "", "", HttpFailure::bodyTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFile file;
    std::vector<DownloadProgress> seen;
    CannedClient client(HttpResponse{.status = c.status, .url = "http://127.0.0.1/r", .headers = {}, .body = c.body});
    HttpRequest request = get("http://127.0.0.1/r");
    request.maxBodyBytes = c.maxBodyBytes;

    std::optional<HttpFailure> failure;
    try {
      HttpResponse response =
          client.download(request, file.fd(), [&](const DownloadProgress& now) { seen.push_back(now); });
      EXPECT_EQ(response.body, c.returned);
    } catch (const HttpError& error) {
      failure = error.failure;
    }

    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(file.contents(), c.written);
    if (!c.written.empty()) {
      EXPECT_EQ(seen, (std::vector<DownloadProgress>{{c.written.size(), c.written.size()}}));
    }
  }
}

}  // namespace
}  // namespace tessel::net
