#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessel::net {

// What a test server saw of one request.
struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
};

// How a streamed answer sends its body: `size` bytes of streamedBody() in pieces of `piece`.
struct StreamedBody {
  std::size_t size = 0;
  std::size_t piece = 64 * 1024;
  // Content-Length given, or the body sent chunked.
  bool announceLength = true;
  // The pause before each piece after the first.
  std::chrono::milliseconds pause{0};
  // After this many pieces the answer waits until release(), then ends the connection.
  std::optional<std::size_t> holdAfterPieces = std::nullopt;
};

// The first `size` bytes every streamed answer sends: a repeating alphabet.
std::string streamedBody(std::size_t size);

// A cpp-httplib server on 127.0.0.1 at a port the system picks, listening on its own thread.
// It records every request it answers, before the answer goes out. The destructor releases held answers, stops the server
// and joins its thread, so no test leaves it running.
class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // The given server (an SSLServer for HTTPS).
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Where routes are added; add them before start().
  httplib::Server& routes() { return *server_; }
  // Binds, starts listening and returns once the server accepts connections.
  void start();
  // Adds a GET and POST route on `path` whose answer waits until release() or the server's end.
  void addHeldRoute(const std::string& path);
  // Waits until a held route has a request waiting; false after `timeout`.
  bool waitForHeldRequest(std::chrono::milliseconds timeout);
  // Lets every held answer go (200 "released").
  void release();
  // Adds a GET route on `path` that answers 200 with `body`, counting the bytes it gets written.
  void addStreamedRoute(const std::string& path, StreamedBody body);
  // Waits until no streamed answer is still sending and returns the bytes they wrote in all.
  std::uint64_t streamedBytesOnceEnded(std::chrono::milliseconds timeout);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string origin() const;
  std::vector<SeenRequest> seen() const;

 private:
  // Blocks the calling handler until release().
  void holdUntilReleased(std::unique_lock<std::mutex>& lock);
  // Writes the piece of a streamed answer that starts at `offset`; false ends the answer.
  bool sendPiece(const StreamedBody& body, std::size_t offset, httplib::DataSink& sink);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenRequest> seen_;
  int heldWaiting_ = 0;
  bool released_ = false;
  int streaming_ = 0;
  std::uint64_t streamedBytes_ = 0;
};

}  // namespace tessel::net
