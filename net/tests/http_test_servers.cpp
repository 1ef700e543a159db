/*
 * Runs a cpp-httplib server on its own thread and lets tests watch and steer it. Routes are added
 * first, start() binds and listens, and the destructor frees held handlers, stops and joins.
 * Handlers run on the server's worker threads while tests call in from theirs, so the log, the
 * counters and the released flag share one mutex, and a condition variable announces changes in
 * who is waiting or streaming.
 */
#include "net/tests/http_test_servers.h"

#include <algorithm>
#include <stdexcept>

namespace tessel::net {

LoopbackServer::LoopbackServer() : LoopbackServer(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
  // After routing the body has been read, and the answer has not been sent yet.
  server_->set_post_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    seen_.push_back({request.method, request.path, request.headers, request.body});
  });
}

LoopbackServer::~LoopbackServer() {
  // Must come first: stopping waits for running handlers, and one held in holdUntilReleased()
  // would block the join for good.
  release();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

void LoopbackServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server cannot bind to 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only acts on a running server, so the destructor must not race the listen loop's start.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The caller holds the lock; wait() gives it up while blocked, so other handlers go on. released_
// is not reset here, so holds after release() return at once.
void LoopbackServer::holdUntilReleased(std::unique_lock<std::mutex>& lock) {
  ++heldWaiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
  --heldWaiting_;
}

void LoopbackServer::addHeldRoute(const std::string& path) {
  auto held = [this](const httplib::Request&, httplib::Response& response) {
    std::unique_lock lock(mutex_);
    holdUntilReleased(lock);
    response.set_content("released", "text/plain");
  };
  server_->Get(path, held);
  server_->Post(path, held);
}

bool LoopbackServer::waitForHeldRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return heldWaiting_ > 0; });
}

void LoopbackServer::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

namespace {

// The bytes of every streamed answer from `offset` on, `length` of them.
std::string streamedPiece(std::size_t offset, std::size_t length) {
  std::string piece(length, '\0');
  // Depends on the absolute offset, so pieces join into one pattern: offset 65536 gives 65536 % 26
  // = 16, the letter q.
  for (std::size_t index = 0; index < length; ++index) piece[index] = static_cast<char>('a' + (offset + index) % 26);
  return piece;
}

}  // namespace

std::string streamedBody(std::size_t size) { return streamedPiece(0, size); }

bool LoopbackServer::sendPiece(const StreamedBody& body, std::size_t offset, httplib::DataSink& sink) {
  std::size_t index = offset / body.piece;
  // With pieces of 65536 and a hold after 2, offset 131072 gives index 2 and waits; once released,
  // false ends the answer unfinished.
  if (body.holdAfterPieces && index == *body.holdAfterPieces) {
    std::unique_lock lock(mutex_);
    holdUntilReleased(lock);
    return false;
  }
  if (index > 0) std::this_thread::sleep_for(body.pause);
  std::string piece = streamedPiece(offset, std::min(body.piece, body.size - offset));
  // Written without the lock, since a slow reader can block here; counted after success.
  if (!sink.write(piece.data(), piece.size())) return false;
  std::lock_guard lock(mutex_);
  streamedBytes_ += piece.size();
  return true;
}

void LoopbackServer::addStreamedRoute(const std::string& path, StreamedBody body) {
  server_->Get(path, [this, body](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      ++streaming_;
    }
    // Runs on failure too, so a client that hangs up still lowers the count.
    auto ended = [this](bool) {
      std::lock_guard lock(mutex_);
      --streaming_;
      changed_.notify_all();
    };
    if (body.announceLength) {
      response.set_content_provider(
          body.size, "application/octet-stream",
          [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return sendPiece(body, offset, sink);
          },
          ended);
      return;
    }
    response.set_chunked_content_provider(
        "application/octet-stream",
        [this, body](std::size_t offset, httplib::DataSink& sink) {
          // No length was announced, so the end must be signalled here, before sendPiece() is
          // asked for an empty piece.
          if (offset == body.size) {
            sink.done();
            return true;
          }
          return sendPiece(body, offset, sink);
        },
        ended);
  });
}

std::uint64_t LoopbackServer::streamedBytesOnceEnded(std::chrono::milliseconds timeout) {
  // On a time-out the bytes counted so far are returned, for all streamed routes together.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return streaming_ == 0; });
  return streamedBytes_;
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> LoopbackServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

}  // namespace tessel::net
