/*
 * Runs the HTTP side of the registry on a background thread. start() loads the catalog once,
 * registers the handlers, binds the port and returns when the server is running. Each request then
 * passes through State::handle, which reads the knobs, lets answer() fill the response, and logs
 * the outcome. The catalog and port are set before the thread starts and only read afterwards; the
 * record of corrupt downloads changes while serving and is guarded by the mutex.
 */
#include "standins/npm-registry/registry_server.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "standins/common/standin_state.h"
#include "standins/npm-registry/registry_documents.h"
#include "standins/npm-registry/registry_request_log.h"

namespace tessel::standins::npm_registry {
namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kHost = "127.0.0.1";

// Fields the HTTP library adds to every request it reads; they were never sent.
bool isServerAnnotation(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

// A body sent in two halves with a pause between them.
void sendStalled(httplib::Response& response, std::string body, int stallMilliseconds) {
  // The provider runs after the handler has returned, so it owns the body by move. One call sends
  // everything: for 7 bytes it writes 3, sleeps, writes 4 and then calls done(). Returning false
  // after a failed write ends the transfer.
  response.set_chunked_content_provider(
      kJson, [body = std::move(body), stallMilliseconds](std::size_t, httplib::DataSink& sink) {
        std::size_t half = body.size() / 2;
        if (!sink.write(body.data(), half)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stallMilliseconds));
        if (!sink.write(body.data() + half, body.size() - half)) return false;
        sink.done();
        return true;
      });
}

}  // namespace

// Lives on the heap behind state_, so the address that the handlers and the serving thread hold
// stays the same. It must outlive that thread, which is why the destructor goes through stop() and
// its join.
struct RegistryServer::State {
  std::filesystem::path packagesFolder;
  std::filesystem::path stateFolder;
  RegistryCatalog catalog;
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::atomic<bool> listenEnded{false};
  // Guards corruptServed, because the HTTP library may run handlers on several threads at once.
  std::mutex mutex;
  // The packages under the wrong_integrity knob whose tarball has been served once.
  std::set<std::string> corruptServed;

  // True when this tarball request repeats one already refused for its integrity: npm retries
  // such a download with growing pauses, so the repeat is ended at once with 404.
  bool repeatsCorruptDownload(const std::string& package, const RegistryKnobs& knobs) {
    if (!knobs.wrongIntegrity.contains(package)) return false;
    std::lock_guard lock(mutex);
    // insert() reports whether the name was new, so test and record are one step under the lock:
    // the first request gives false and is served, later ones give true. The record is kept per
    // package, not per version.
    return !corruptServed.insert(package).second;
  }

  void answerLatest(const std::string& package, const RegistryKnobs& knobs, httplib::Response& response) const {
    std::string version = latestVersion(package, catalog, knobs);
    // The "latest" knob can name a version the catalog lacks; without this check versionDocument
    // would throw and the answer would be 500 instead of 404.
    if (!catalog.at(package).versions.contains(version)) {
      response.status = 404;
      return;
    }
    std::string body = knobs.latestBody ? *knobs.latestBody
                                        : versionDocument(package, version, catalog, knobs, "http", kHost, port).dump();
    // Padding only lengthens: a 10-byte body with body_bytes 25 gains 15 spaces, while a longer
    // body is left as it is. Trailing spaces keep a JSON document valid.
    if (knobs.bodyBytes && body.size() < *knobs.bodyBytes) body.append(*knobs.bodyBytes - body.size(), ' ');
    response.status = 200;
    if (knobs.stallMilliseconds > 0) {
      sendStalled(response, std::move(body), knobs.stallMilliseconds);
    } else {
      response.set_content(body, kJson);
    }
  }

  void answer(const httplib::Request& request, const RegistryKnobs& knobs, httplib::Response& response) {
    // The order sets precedence: a forced status wins over a redirect, and both win over routing,
    // so they apply even to targets the catalog does not hold.
    if (knobs.status) {
      response.status = *knobs.status;
      response.set_content("forced status\n", "text/plain");
      return;
    }
    if (knobs.redirectStatus) {
      response.status = *knobs.redirectStatus;
      response.set_header("Location", knobs.redirectLocation);
      return;
    }
    auto route = request.method == "GET" ? routeOf(request.target, catalog) : std::nullopt;
    if (!route) {
      response.status = 404;
      response.set_content("{\"error\":\"Not found\"}", kJson);
    } else if (route->kind == RegistryRoute::Kind::latest) {
      answerLatest(route->package, knobs, response);
    } else if (route->kind == RegistryRoute::Kind::packument) {
      response.status = 200;
      response.set_content(packument(route->package, catalog, knobs, "http", kHost, port).dump(), kJson);
    } else if (repeatsCorruptDownload(route->package, knobs)) {
      response.status = 404;
    } else {
      const CatalogVersion& release = catalog.at(route->package).versions.at(route->version);
      response.status = 200;
      response.set_content(readStateFile(release.tarball).value_or(""), "application/octet-stream");
    }
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RegistryKnobs knobs = readRegistryKnobs();
    try {
      answer(request, knobs, response);
    } catch (const std::exception& error) {
      response.status = 500;
      response.set_content(std::string(error.what()) + "\n", "text/plain");
    }
    // Built after answer() or the catch block, so the logged status is the final one, 500 for an
    // exception included.
    RegistryRequest logged{request.method, request.target, {}, response.status};
    for (const auto& header : request.headers) {
      if (!isServerAnnotation(header.first)) logged.headers.push_back(header);
    }
    appendRegistryRequest(stateFolder, logged);
  }

  void route() {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { handle(request, response); };
    // One catch-all handler for these methods means that unknown targets and non-GET requests also
    // meet the knobs and reach the log, instead of being refused by the library.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    // One request per connection: a stop never waits for an idle keep-alive connection.
    server.set_keep_alive_max_count(1);
    // SO_REUSEADDR lets a restarted registry bind a fixed port while old connections linger in
    // TIME_WAIT; FD_CLOEXEC keeps the socket out of programs this process executes.
    server.set_socket_options([](socket_t socket) {
      int yes = 1;
      ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      ::fcntl(socket, F_SETFD, FD_CLOEXEC);
    });
  }
};

RegistryServer::RegistryServer(std::filesystem::path packagesFolder, std::filesystem::path stateFolder)
    : state_(std::make_unique<State>()) {
  state_->packagesFolder = std::move(packagesFolder);
  state_->stateFolder = std::move(stateFolder);
}

RegistryServer::~RegistryServer() { stop(); }

int RegistryServer::start(int port) {
  state_->catalog = readCatalog(state_->packagesFolder);
  state_->route();
  if (port == 0) {
    port = state_->server.bind_to_any_port(kHost);
  } else if (!state_->server.bind_to_port(kHost, port)) {
    port = -1;
  }
  if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  // Stored before the thread starts, since the handlers put this port into tarball URLs.
  state_->port = port;
  state_->thread = std::thread([state = state_.get()] {
    state->server.listen_after_bind();
    state->listenEnded = true;
  });
  // Waits until the server runs or listening has already failed; listenEnded keeps a failed listen
  // from making this loop endless.
  while (!state_->server.is_running() && !state_->listenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The finished thread is still joinable here; stop(), called by the destructor at the latest,
  // joins it.
  if (state_->listenEnded) throw std::runtime_error("the registry stopped listening at once");
  return port;
}

void RegistryServer::stop() {
  // False before start() and again after a join, which makes repeated calls do nothing.
  if (state_->thread.joinable()) {
    state_->server.stop();
    state_->thread.join();
  }
}

std::filesystem::path registryAnnouncementFile(const std::filesystem::path& stateFolder) {
  return registryFolder(stateFolder) / "registry.json";
}

}  // namespace tessel::standins::npm_registry
