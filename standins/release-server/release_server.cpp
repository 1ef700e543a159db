/*
 * Accepts TLS connections on the loopback address and takes each through serve(): handshake,
 * header, parsing, then answer(), which logs the request, looks up the path's fault and has
 * writeReleaseAnswer produce the bytes. The threads share one State: a mutex guards the list of
 * connection threads, and the atomic stopping flag ends the accept loop and stalled answers.
 * start() must come before any traffic, as it sets up the context and listener the threads use;
 * stop() joins them before State is destroyed.
 */
#include "standins/release-server/release_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/file_descriptor.h"
#include "standins/release-server/release_answer.h"
#include "standins/release-server/release_knobs.h"
#include "standins/release-server/release_request_log.h"

namespace tessel::standins::release {
namespace {

// The most bytes a request's header may have.
constexpr std::size_t kMaxHeadBytes = 65536;
// How long a socket read or write may block before the connection is given up.
constexpr int kSocketTimeoutSeconds = 30;

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

void setTimeouts(int socket) {
  timeval limit{kSocketTimeoutSeconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The request's header, up to its blank line; none when the client closes or sends too much.
std::optional<std::string> readHead(SSL* ssl) {
  std::string head;
  char buffer[4096];
  // The search covers all bytes so far, so the blank line is found even when two reads split it.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxHeadBytes) return std::nullopt;
    int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  // Bytes after the blank line are dropped, so a request body is ignored. The last field loses its
  // line end too, which parseHead allows for.
  return head.substr(0, head.find("\r\n\r\n"));
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "GET /path HTTP/1.1" and its fields; none for a malformed request line.
std::optional<ReleaseRequest> parseHead(std::string_view head) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  std::size_t first = line.find(' ');
  // When the first space is missing, `second` is npos as well, so one check covers both. For "GET
  // /a HTTP/1.1" the spaces are at 3 and 6, and the target is the 2 bytes from 4.
  std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  ReleaseRequest request{std::string(line.substr(0, first)), std::string(line.substr(first + 1, second - first - 1)), {}};
  for (std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2); !rest.empty();) {
    std::size_t end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    // Only the first colon splits, so "Host: localhost:8443" keeps its port. A line without a
    // colon is skipped.
    if (auto colon = field.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trimmed(field.substr(colon + 1))));
    }
    // The last field has no line end. Without this break, npos + 2 would wrap to 1 and the loop
    // would go on through the same field.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

}  // namespace

struct ReleaseServer::State {
  ReleaseOptions options;
  std::filesystem::path stateFolder;
  std::unique_ptr<SSL_CTX, SslDeleter> context;
  platform::FileDescriptor listener;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::list<std::thread> connections;

  void serve(platform::FileDescriptor socket) {
    // Set before the handshake, so that a client which connects and stays silent cannot hold this
    // thread in SSL_accept for good.
    setTimeouts(socket.get());
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.get()) != 1 || SSL_accept(ssl.get()) != 1) return;
    if (auto head = readHead(ssl.get())) {
      if (auto request = parseHead(*head)) answer(ssl.get(), *request);
    }
    // Reached without an answer too, when the header was incomplete or malformed. The closing
    // alert lets the client tell a finished answer from a broken connection.
    SSL_shutdown(ssl.get());
  }

  void answer(SSL* ssl, const ReleaseRequest& request) {
    // Logged first, so a test that has received its answer can already look for the request in the
    // log.
    appendReleaseRequest(stateFolder, request);
    ReleaseKnobs knobs = readReleaseKnobs();
    // The fault is looked up without the query: "/a.dmg?x=1" uses the knob of "/a.dmg". The full
    // target still goes to writeReleaseAnswer.
    std::string path = request.path.substr(0, request.path.find('?'));
    ReleaseFault fault = knobs.contains(path) ? knobs.at(path) : ReleaseFault{};
    AnswerWriter write = [ssl](std::string_view bytes) {
      // An empty piece counts as sent, because SSL_write could not report success for zero bytes.
      return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    };
    writeReleaseAnswer(options.root, request.path, fault, write, [this] { return stopping.load(); });
  }

  void acceptLoop() {
    while (!stopping) {
      pollfd ready{listener.get(), POLLIN, 0};
      // The 100 ms limit lets the loop notice `stopping` even when no client connects. A timeout
      // or an interrupted poll just starts the next round.
      if (::poll(&ready, 1, 100) <= 0) continue;
      platform::FileDescriptor socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!socket) continue;
      std::lock_guard lock(mutex);
      // The thread takes over the socket; `mutable` lets the lambda move its captured descriptor
      // into serve(). The thread object stays in the list until stop() joins it.
      connections.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  void loadCertificate() {
    context.reset(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_use_certificate_chain_file(context.get(), options.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context.get(), options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot use the certificate " + options.certificate.string() + " and key " +
                               options.key.string());
    }
  }

  int bind() {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Lets a restarted server take a fixed port again while old connections on it are still
    // winding down.
    int yes = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    // With port 0 the system picks a port, and getsockname below writes it into `address`, from
    // which it is returned.
    socklen_t length = sizeof address;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
    return ntohs(address.sin_port);
  }
};

ReleaseServer::ReleaseServer(ReleaseOptions options, std::filesystem::path stateFolder)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->stateFolder = std::move(stateFolder);
}

ReleaseServer::~ReleaseServer() { stop(); }

int ReleaseServer::start() {
  // The certificate comes before the port and the thread comes last, so a failure in either of the
  // first two steps leaves no thread running. Clients may connect once bind() has returned; the
  // listen queue holds them until the loop runs.
  state_->loadCertificate();
  int port = state_->bind();
  state_->acceptor = std::thread([state = state_.get()] { state->acceptLoop(); });
  return port;
}

void ReleaseServer::stop() {
  state_->stopping = true;
  if (state_->acceptor.joinable()) state_->acceptor.join();
  // The acceptor has ended by now, so the list no longer grows. Connection threads do not take
  // this mutex, so joining them while holding it cannot deadlock.
  std::lock_guard lock(state_->mutex);
  for (std::thread& connection : state_->connections) {
    if (connection.joinable()) connection.join();
  }
  state_->connections.clear();
}

std::filesystem::path releaseAnnouncementFile(const std::filesystem::path& stateFolder) {
  return stateFolder / "release-server.json";
}

}  // namespace tessel::standins::release
