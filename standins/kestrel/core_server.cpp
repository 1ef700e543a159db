/*
 * Runs an httplib server whose routes, configuration, thread and stop signal sit together in a
 * private State. The constructor registers the routes, bind() takes the port, start() runs the
 * accept loop on a second thread, and stop() wakes waiting handlers before it joins that thread;
 * the calls must come in that order. Each endpoint reads the knobs first, lets a configured delay
 * or redirect replace the answer, checks the key where one is required, and then writes a body
 * built by the answer functions. A status knob is applied last, so it changes the code but not the
 * body.
 */
#include "standins/kestrel/core_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "standins/common/mcp_request_log.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/core_answers.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/kestrel_knobs.h"

namespace tessel::standins {
namespace {

// Used both as a route and in the WWW-Authenticate header, so the address a refused client is
// given is one this server answers.
constexpr const char* kProtectedResourcePath = "/.well-known/oauth-protected-resource/mcp";
constexpr const char* kAuthorizationServerPath = "/.well-known/oauth-authorization-server";

std::optional<std::string> authorizationOf(const httplib::Request& request) {
  // get_header_value() yields an empty string for an absent header as well; the check keeps "no
  // header" distinct from "empty header".
  if (!request.has_header("Authorization")) return std::nullopt;
  return request.get_header_value("Authorization");
}

// The fields the client sent; the server adds its own pseudo-fields, which are not the client's.
std::vector<std::pair<std::string, std::string>> sentHeaders(const httplib::Request& request) {
  // Request headers form a multimap, so a name sent twice gives two pairs here.
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, value] : request.headers) {
    bool pseudo = name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
    if (pseudo) continue;
    fields.emplace_back(name, value);
  }
  return fields;
}

void write(httplib::Response& response, const HttpAnswer& answer) {
  response.status = answer.status;
  // An empty content type means an answer of status alone: the body is then not sent.
  if (!answer.contentType.empty()) response.set_content(answer.body, answer.contentType.c_str());
}

}  // namespace

// Handlers run on httplib's worker threads. The context, configuration and arguments are filled in
// before the server starts and only read afterwards, so they need no lock.
struct CoreServer::State {
  KestrelContext context;
  CoreConfiguration configuration;
  std::vector<std::string> arguments;
  httplib::Server server;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by `mutex` and never reset: once stop() has run, a later pause() returns at once.
  bool stopping = false;
  // Written by the serving thread and polled by start() without the mutex, hence atomic.
  std::atomic<bool> listenEnded{false};

  // Waits `milliseconds`; false when the server is stopping meanwhile.
  bool pause(int milliseconds) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a spurious wake-up goes back to waiting. With a
    // delay of 5000 ms and a stop after 200 ms, this returns false after about 200 ms; without a
    // stop it returns true after the full 5000.
    return !wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping; });
  }

  // Applies an endpoint's delay and redirect; true when the answer is already made.
  bool bent(const HttpKnob& knob, httplib::Response& response) {
    // The delay comes before the redirect, so a knob with both waits and then redirects. A wait
    // cut short by stop() ends in 503 instead.
    if (knob.delayMilliseconds > 0 && !pause(knob.delayMilliseconds)) {
      response.status = 503;
      return true;
    }
    if (knob.redirect) {
      response.set_redirect(*knob.redirect, 307);
      return true;
    }
    return false;
  }

  std::string version(const base::Json& knobs) const { return kestrelVersion(context.info, knobs); }

  void unauthorized(const base::Json& knobs, httplib::Response& response) {
    base::Json mcp = base::objectMember(knobs, "mcp").value_or(base::Json::object());
    response.status = static_cast<int>(base::int64Member(mcp, "unauthenticated_status").value_or(401));
    // The challenge needs an absolute URL, so without a configured server URL the refusal carries
    // no WWW-Authenticate header.
    if (configuration.serverURL) {
      response.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + *configuration.serverURL +
                                                  kProtectedResourcePath + "\"");
    }
    response.set_content(R"({"error":"unauthorized"})", "application/json");
  }

  void health(const httplib::Request&, httplib::Response& response) {
    base::Json knobs = readKestrelKnobs(context);
    HttpKnob knob = httpKnob(knobs, "health");
    if (bent(knob, response)) return;
    write(response, healthAnswer(version(knobs), knobs));
    // Overrides the status that write() has just set; done earlier, it would be lost.
    if (knob.status) response.status = *knob.status;
  }

  // Wraps answerMCP() so that each of its early returns is logged too. httplib holds the status at
  // -1 until one is set and then sends 200, hence the mapping.
  void mcp(const httplib::Request& request, httplib::Response& response) {
    answerMCP(request, response);
    // Logged before the answer is written, so a client holding its answer finds the line.
    recordMCPRequest(request.method, request.path, sentHeaders(request), request.body,
                     response.status == -1 ? 200 : response.status);
  }

  void answerMCP(const httplib::Request& request, httplib::Response& response) {
    base::Json knobs = readKestrelKnobs(context);
    HttpKnob knob = httpKnob(knobs, "mcp");
    if (bent(knob, response)) return;
    auto authorization = authorizationOf(request);
    // The key is checked before the redirect and the method: a GET without it gets the
    // unauthenticated status, a GET with it gets 405. The endpoint's "status" knob touches
    // neither, since both return before it is applied.
    if (!isAuthorized(authorization, configuration.authToken)) return unauthorized(knobs, response);
    base::Json mcpKnob = base::objectMember(knobs, "mcp").value_or(base::Json::object());
    if (auto location = base::stringMember(mcpKnob, "authorized_redirect")) {
      response.set_redirect(*location, 307);
      return;
    }
    if (request.method != "POST") {
      response.status = 405;
      return;
    }
    write(response, mcpAnswer(request.body, version(knobs), knobs));
    if (knob.status) response.status = *knob.status;
  }

  void runtimeStatus(const httplib::Request& request, httplib::Response& response) {
    base::Json knobs = readKestrelKnobs(context);
    HttpKnob knob = httpKnob(knobs, "runtime_status");
    if (bent(knob, response)) return;
    auto authorization = authorizationOf(request);
    if (!isAuthorized(authorization, configuration.authToken)) {
      // Fixed at 401 with no challenge header, unlike /mcp, whose refusal status a knob can
      // change.
      response.status = 401;
      response.set_content(R"({"error":"unauthorized"})", "application/json");
      return;
    }
    write(response, runtimeStatusAnswer(freezeRecordLocked(context.paths), knobs));
    if (knob.status) response.status = *knob.status;
  }

  void oauth(bool protectedResource, httplib::Response& response) {
    base::Json knobs = readKestrelKnobs(context);
    HttpKnob knob = httpKnob(knobs, "oauth");
    if (bent(knob, response)) return;
    // Both documents are built from the server URL, so without one there is nothing to publish.
    // The delay and redirect knobs have already been applied by then, but the status knob does not
    // alter this 404.
    if (!configuration.serverURL) {
      response.status = 404;
      return;
    }
    base::Json document = protectedResource ? protectedResourceMetadata(*configuration.serverURL)
                                            : authorizationServerMetadata(*configuration.serverURL);
    write(response, HttpAnswer{200, base::writeJson(document), "application/json"});
    if (knob.status) response.status = *knob.status;
  }

  // httplib calls its logger after sending the response, so the status is the final one, knobs
  // included, but a client may hold its answer before this line is recorded.
  void record(const httplib::Request& request, const httplib::Response& response) {
    recordCall("kestrel", arguments,
               {{"http", {{"method", request.method}, {"path", request.path}, {"status", response.status}}}});
  }

  void route() {
    // The handlers capture a raw `this`. State lives on the heap and is not moved, so the pointer
    // holds until the server is destroyed with it.
    server.Get("/healthz", [this](const auto& q, auto& s) { health(q, s); });
    server.Post("/mcp", [this](const auto& q, auto& s) { mcp(q, s); });
    server.Get("/mcp", [this](const auto& q, auto& s) { mcp(q, s); });
    server.Get("/internal/runtime/status", [this](const auto& q, auto& s) { runtimeStatus(q, s); });
    server.Get(kProtectedResourcePath, [this](const auto&, auto& s) { oauth(true, s); });
    server.Get(kAuthorizationServerPath, [this](const auto&, auto& s) { oauth(false, s); });
    server.set_logger([this](const auto& q, const auto& s) { record(q, s); });
    // One request per connection: a stop never waits for an idle keep-alive connection.
    server.set_keep_alive_max_count(1);
    // In seconds; bounds the wait on a connection that was opened but sends nothing.
    server.set_keep_alive_timeout(1);
    // Applied when the listening socket is created, so this must be set before bind().
    // SO_REUSEADDR lets a restarted server take the port while old connections linger in
    // TIME_WAIT; FD_CLOEXEC keeps a program executed by this process from inheriting the socket
    // and holding the port.
    server.set_socket_options([](socket_t socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    });
  }
};

CoreServer::CoreServer(KestrelContext context, CoreConfiguration configuration,
                       std::vector<std::string> arguments)
    : state_(std::make_unique<State>()) {
  state_->context = std::move(context);
  state_->configuration = std::move(configuration);
  state_->arguments = std::move(arguments);
  state_->route();
}

// The serving thread uses State through a raw pointer, and destroying a joinable std::thread
// terminates the process, so the join must come before the members go.
CoreServer::~CoreServer() { stop(); }

void CoreServer::bind() {
  std::string host = state_->configuration.host;
  // An IPv6 host may be written in URL form: "[::1]" becomes "::1", as the socket call needs it.
  // The size check leaves a bare "[]" alone.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";
  // Cleared so that an older error is not reported as the cause. If binding fails without setting
  // errno, the message ends after the port.
  errno = 0;
  if (!state_->server.bind_to_port(host, state_->configuration.port)) {
    // Saved at once, because building the message may itself change errno.
    int error = errno;
    throw KestrelSetupError("cannot listen on " + state_->configuration.host + ":" +
                            std::to_string(state_->configuration.port) +
                            (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  }
}

void CoreServer::start() {
  state_->thread = std::thread([state = state_.get()] {
    state->server.listen_after_bind();
    state->listenEnded = true;
  });
  // Checking listenEnded as well keeps this loop from spinning forever when listening ends before
  // the server is seen running.
  while (!state_->server.is_running() && !state_->listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void CoreServer::stop() {
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that a handler about to wait in pause() cannot miss the change
    // between its check and its sleep.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // False before start() and after an earlier stop(), which makes repeated calls harmless. The
  // join waits for handlers still running, so the delayed ones had to be woken first.
  if (state_->thread.joinable()) {
    state_->server.stop();
    state_->thread.join();
  }
}

bool freezeRecordLocked(const config::AppPaths& paths) {
  try {
    // Nothing is cached: a change to the record shows in the next status answer.
    base::Json record = base::parseJson(readFileBytes(paths.updateServiceStateFile()));
    return base::boolMember(record, "update_locked").value_or(false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tessel::standins
