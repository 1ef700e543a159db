/*
 * Answers HTTPS requests on the loopback address, either with a response made here or by relaying
 * the answer of the target registered for the Host header. The handlers set up by route all lead
 * to handle, which reads the knobs, takes the first case that applies and logs the result. start
 * binds in the caller's thread and listens on a second one, which stop ends and joins. Handlers
 * run on the library's worker threads, so the fail_first count they share sits behind a mutex.
 */
#include "standins/public-edge/edge_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <httplib.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "standins/public-edge/edge_knobs.h"
#include "standins/public-edge/request_log.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins::edge {
namespace {

constexpr const char* kHtml = "text/html; charset=UTF-8";
// Long enough for any answer of the stand-in Core, short enough that a hung target ends.
constexpr time_t kForwardTimeoutSeconds = 30;

// Fields that have to be made anew for each connection are dropped in both directions.
// Content-Length is on the list because the library works it out from the body it sends, which a
// rewrite may have replaced. ASCII case is folded first, so "Keep-Alive" matches "keep-alive".
bool isHopByHop(const std::string& name) {
  static constexpr std::array<std::string_view, 6> kHopByHop = {
      "connection", "keep-alive", "transfer-encoding", "content-length", "upgrade", "proxy-connection"};
  std::string lower;
  for (char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  for (std::string_view hop : kHopByHop) {
    if (lower == hop) return true;
  }
  return false;
}

// Fields the HTTP library adds to every request it reads (the socket's addresses); they were
// never sent, so they are neither forwarded nor logged.
bool isServerAnnotation(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// The page the edge shows for its own errors, like a CDN's: status, a short reason, the host.
std::string errorPage(int status, const std::string& host) {
  std::string reason = status == 530 ? "The tunnel for " + host + " is not connected (error 1033)."
                                     : "The origin for " + host + " is not available.";
  return "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) +
         " | public edge</title></head>\n<body><h1>Error " + std::to_string(status) + "</h1><p>" + reason +
         "</p></body></html>\n";
}

}  // namespace

struct EdgeServer::State {
  EdgeOptions options;
  std::filesystem::path stateFolder;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  std::mutex mutex;
  // The fail_first knob being counted and the answers given under it.
  std::string countedKnob;
  int failedAnswers = 0;

  // True when this answer is one of the first N the fail_first knob asks for.
  bool failsFirst(const EdgeKnobs& knobs) {
    // Test and increment share one lock, or two parallel requests could both take the last
    // failure. With a count of 2 the first two calls raise failedAnswers to 1 and 2 and return
    // true; the third finds 2 >= 2 and returns false.
    std::lock_guard lock(mutex);
    if (knobs.failFirstText != countedKnob) {
      countedKnob = knobs.failFirstText;
      failedAnswers = 0;
    }
    if (failedAnswers >= knobs.failFirstCount) return false;
    ++failedAnswers;
    return true;
  }

  static void answerError(httplib::Response& response, int status, const std::string& host) {
    response.status = status;
    response.set_content(errorPage(status, host), kHtml);
  }

  // Sends the request to 127.0.0.1:`port` and copies the answer; false when none came.
  static bool forward(const httplib::Request& request, const std::string& target, int port,
                      httplib::Response& response) {
    httplib::Client client("127.0.0.1", port);
    // Decompression and URL encoding are off so that body and target pass through as they came; a
    // body unpacked here would no longer match the Content-Encoding header copied with it.
    client.set_decompress(false);
    client.set_url_encode(false);
    client.set_keep_alive(false);
    client.set_follow_location(false);
    client.set_connection_timeout(kForwardTimeoutSeconds);
    client.set_read_timeout(kForwardTimeoutSeconds);
    client.set_write_timeout(kForwardTimeoutSeconds);
    httplib::Request outgoing;
    outgoing.method = request.method;
    outgoing.path = target;
    for (const auto& [name, value] : request.headers) {
      if (!isHopByHop(name) && !isServerAnnotation(name)) outgoing.headers.emplace(name, value);
    }
    outgoing.body = request.body;
    httplib::Response answer;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(outgoing, answer, error)) return false;
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
      if (!isHopByHop(name)) response.headers.emplace(name, value);
    }
    response.body = answer.body;
    return true;
  }

  // The order of the branches decides which rule wins: fail_first, a forced status, 530 without a
  // live tunnel, then 502 when forwarding fails. Because fail_first is asked first, requests for
  // paths with a forced status use up its count too. Knob paths are compared with request.path,
  // which has no query, while the target keeps it.
  void handle(const httplib::Request& request, httplib::Response& response) {
    EdgeKnobs knobs = readEdgeKnobs();
    std::string host = request.get_header_value("Host");
    std::string target = request.target.empty() ? request.path : request.target;
    bool forwarded = false;
    if (failsFirst(knobs)) {
      answerError(response, knobs.failFirstStatus, host);
    } else if (auto forced = knobs.forcedStatus(request.path, request.has_header("Authorization"))) {
      response.status = *forced;
    } else if (auto registration = live(host); !registration) {
      answerError(response, 530, host);
    } else if (!forward(request, target, registration->port, response)) {
      answerError(response, 502, host);
    } else {
      forwarded = true;
      if (auto body = knobs.rewrittenBody(request.path)) response.body = *body;
    }
    EdgeRequest logged{request.method, target, host, {}, request.body, response.status, forwarded, response.body};
    for (const auto& header : request.headers) {
      if (!isServerAnnotation(header.first)) logged.headers.push_back(header);
    }
    appendEdgeRequest(stateFolder, logged);
  }

  std::optional<TunnelRegistration> live(const std::string& hostHeader) const {
    auto host = registrationHost(hostHeader);
    if (!host) return std::nullopt;
    auto registration = readRegistration(stateFolder, *host);
    if (!registration || !registrationAlive(*registration)) return std::nullopt;
    return registration;
  }

  void route() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Patch(".*", handler);
    server->Delete(".*", handler);
    server->Options(".*", handler);
    // One request per connection: a stop never waits for an idle keep-alive connection.
    server->set_keep_alive_max_count(1);
    // SO_REUSEADDR lets a restarted edge bind a fixed port while old connections are still in
    // TIME_WAIT; close-on-exec keeps the socket out of programs this process starts.
    server->set_socket_options([](socket_t socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    });
  }
};

EdgeServer::EdgeServer(EdgeOptions options, std::filesystem::path stateFolder) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->stateFolder = std::move(stateFolder);
}

EdgeServer::~EdgeServer() { stop(); }

// listenEnded is never reset, so a start after listening has ended throws; use a new object
// instead.
int EdgeServer::start() {
  state_->server = std::make_unique<httplib::SSLServer>(state_->options.certificate.c_str(),
                                                        state_->options.key.c_str());
  if (!state_->server->is_valid()) {
    throw std::runtime_error("cannot use the certificate " + state_->options.certificate.string() + " and key " +
                             state_->options.key.string());
  }
  state_->route();
  int port = state_->options.port;
  if (port == 0) {
    port = state_->server->bind_to_any_port("127.0.0.1");
  } else if (!state_->server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(state_->options.port));
  // The thread borrows the State pointer. That holds because the destructor calls stop, which
  // joins the thread before state_ is freed.
  state_->thread = std::thread([state = state_.get()] {
    state->server->listen_after_bind();
    state->listenEnded = true;
  });
  // Waits for whichever comes first, a running server or the end of listening. Without the second
  // test, a listen that fails at once would keep this loop going forever.
  while (!state_->server->is_running() && !state_->listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (state_->listenEnded) throw std::runtime_error("the edge stopped listening at once");
  return port;
}

void EdgeServer::stop() {
  // The thread is joinable only between start and the first stop, so stop does nothing before
  // start or when repeated. The server has to be stopped before the join, since that is what makes
  // listen_after_bind return.
  if (state_->thread.joinable()) {
    state_->server->stop();
    state_->thread.join();
  }
}

std::filesystem::path edgeAnnouncementFile(const std::filesystem::path& stateFolder) {
  return edgeFolder(stateFolder) / "edge.json";
}

}  // namespace tessel::standins::edge
