/*
 * Talks to the tessel-launchd daemon over a Unix socket to register, drop and query the background
 * agents of an app bundle. A call on an agent becomes a JSON request that passes through the
 * shared client to exchange(), which locates the socket, starts the daemon if allowed, checks who
 * owns it, then writes one line and reads one back. Failures are thrown as ServiceManagementError
 * with a readable text; status() and the Login Items hint catch them and log instead. The state
 * folder's paths are derived from the home folder alone, which is how client and daemon settle on
 * the same files.
 */
#include "platform/service_management.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/file_descriptor.h"
#include "platform/guarded_read.h"
#include "platform/home_folder.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "tessel_build_config.h"

namespace tessel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// An answer longer than this is not one the daemon wrote.
constexpr std::size_t kLongestAnswer = 16 * 1024 * 1024;
// How often a client that started a daemon looks for its socket.
constexpr auto kConnectRetry = std::chrono::milliseconds(10);
// A daemon start that leaves the socket silent this long is tried again.
constexpr auto kRestartAfter = std::chrono::milliseconds(250);

[[noreturn]] void fail(const std::string& message) { throw ServiceManagementError(message); }

std::string describeErrno(int error) {
  return std::error_code(error, std::system_category()).message();
}

// Rounds up, so 0.4 ms left becomes 1 and not 0, which would make poll return at once. A deadline
// already passed gives 0, and the upper clamp keeps the count within poll's int.
int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The kernel supplies the peer's uid, so the check does not rest on anything the other side says.
// tryConnect() runs it before handing out the socket, hence before a request is written.
void requireDaemonOfThisUser(int socket) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    fail("Cannot identify the tessel-launchd daemon: " + describeErrno(errno));
  }
  if (peer.uid != ::getuid()) {
    fail("The tessel-launchd socket belongs to another user (uid " + std::to_string(peer.uid) +
         "); refusing to talk to it.");
  }
}

// A connected socket, or none when nobody listens at `path`.
std::optional<FileDescriptor> tryConnect(const std::filesystem::path& path) {
  // Non-blocking: a full backlog answers EAGAIN at once instead of holding the client.
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) fail("Cannot create a socket: " + describeErrno(errno));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string text = path.string();
  // A path that fills sun_path leaves no room for the NUL and is reported as nobody listening. The
  // copy below writes no terminator; the zero-filled address provides it.
  if (text.size() >= sizeof address.sun_path) return std::nullopt;
  text.copy(address.sun_path, text.size());
  int result;
  do {
    result = ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // A missing, stale or overfull socket all mean: no daemon to talk to just now.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN || errno == ENOTDIR) {
      return std::nullopt;
    }
    fail("Cannot connect to tessel-launchd at " + text + ": " + describeErrno(errno));
  }
  requireDaemonOfThisUser(socket.get());
  return socket;
}

// Returns on any reported event, hang-ups and errors included, and leaves it to the caller's next
// send or recv to find out which. The time left is worked out afresh on each pass, so interrupting
// signals do not stretch the wait.
void waitFor(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{socket, events, 0};
    int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    if (ready > 0) return;
    if (ready == 0) fail("tessel-launchd did not answer in time.");
    if (errno != EINTR) fail("Cannot wait for tessel-launchd: " + describeErrno(errno));
  }
}

// Sends the line in as many pieces as the socket takes, all under the one deadline. MSG_NOSIGNAL
// turns a closed peer into an EPIPE error; without it SIGPIPE could end the whole process.
void writeLine(int socket, const std::string& line, Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < line.size()) {
    waitFor(socket, POLLOUT, deadline);
    ssize_t count =
        ::send(socket, line.data() + written, line.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno != EINTR && errno != EAGAIN) {
      fail("Cannot send a request to tessel-launchd: " + describeErrno(errno));
    }
  }
}

// Collects chunks until the first newline and returns the text before it. Bytes after the newline
// are dropped, which fits a connection that carries a single answer.
std::string readLine(int socket, Clock::time_point deadline) {
  std::string text;
  char buffer[65536];
  for (;;) {
    std::size_t end = text.find('\n');
    if (end != std::string::npos) return text.substr(0, end);
    // Tested between reads, so the text can exceed the cap by up to one buffer (64 KiB) before the
    // call fails.
    if (text.size() > kLongestAnswer) fail("tessel-launchd sent an answer that is too long.");
    waitFor(socket, POLLIN, deadline);
    ssize_t count = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      fail("tessel-launchd closed the connection without an answer.");
    } else if (errno != EINTR && errno != EAGAIN) {
      fail("Cannot read the answer of tessel-launchd: " + describeErrno(errno));
    }
  }
}

// Runs `tessel-launchd daemon`, which returns once a daemon serves the state folder (its own or
// one that already held the lock). Its output only ever carries its own failure.
void startDaemon(const LaunchdClientOptions& options, Clock::time_point deadline) {
  double seconds = std::chrono::duration<double>(deadline - Clock::now()).count();
  ProcessExecution started;
  try {
    started = LiveProcessRunner().run(options.daemonProgram.string(), {"daemon"},
                                      {{"HOME", options.home.string()}}, std::max(seconds, 0.0));
  } catch (const ProcessExecutionTimeout&) {
    // Not reported here: exchange() tries the socket once more, and its own deadline check raises
    // the failure if there is still no connection.
    return;
  } catch (const std::system_error& error) {
    fail("Cannot start tessel-launchd (" + options.daemonProgram.string() + "): " + error.what());
  }
  if (started.status != 0) {
    fail("tessel-launchd did not start (status " + std::to_string(started.status) +
         "): " + started.output);
  }
}

class LaunchdAgentService : public AgentService {
 public:
  LaunchdAgentService(std::shared_ptr<LaunchdClient> client, std::filesystem::path bundle,
                      std::string plistName, std::shared_ptr<SystemLog> log)
      : client_(std::move(client)),
        bundle_(std::move(bundle)),
        plistName_(std::move(plistName)),
        log_(std::move(log)) {}

  AgentServiceStatus status() override {
    try {
      base::Json answer = checked(request("status"));
      if (auto raw = base::int64Member(answer, "status")) {
        // An int-sized number outside the four names survives as an unnamed value, which the
        // enum's fixed underlying type permits; the -1 below relies on the same rule.
        return static_cast<AgentServiceStatus>(*raw);
      }
      log_->log("tessel-launchd answered a status request without a status for " + plistName_);
    } catch (const std::exception& error) {
      log_->log("Cannot read the status of " + plistName_ + ": " + error.what());
    }
    return static_cast<AgentServiceStatus>(-1);
  }

  void registerService() override { checked(request("register")); }

  void unregister() override { checked(request("unregister")); }

 private:
  base::Json request(const char* verb) const {
    return client_->send({{"verb", verb}, {"bundle", bundle_.string()}, {"plistName", plistName_}});
  }

  // Lets an answer through only when its "ok" reads as true; an absent "ok" counts as a refusal.
  // The daemon's own "error" text, when given, becomes the exception's message.
  static base::Json checked(base::Json answer) {
    if (base::boolMember(answer, "ok").value_or(false)) return answer;
    fail(base::stringMember(answer, "error").value_or("tessel-launchd refused the request."));
  }

  // Shared ownership lets an agent go on working after the LaunchdServiceManagement that made it
  // is gone.
  std::shared_ptr<LaunchdClient> client_;
  std::filesystem::path bundle_;
  std::string plistName_;
  std::shared_ptr<SystemLog> log_;
};

// The same bundle reached through another path (a link, "..") is the same registration.
std::filesystem::path canonicalBundle(const std::filesystem::path& bundle) {
  std::error_code error;
  auto absolute = std::filesystem::absolute(bundle, error);
  if (error) return bundle;
  // The weak form resolves the part of the path that exists and keeps the rest, so a bundle that
  // is not there yet still gets a usable path. On an error the caller's spelling is kept.
  auto resolved = std::filesystem::weakly_canonical(absolute, error);
  return error ? bundle : resolved;
}

}  // namespace

LaunchdStateFolder LaunchdStateFolder::forHome(const std::filesystem::path& home) {
  return LaunchdStateFolder{home / ".tessel-standins" / "launchd"};
}

std::filesystem::path LaunchdStateFolder::registrationsFile() const {
  return folder / "registrations.json";
}
std::filesystem::path LaunchdStateFolder::lockFile() const { return folder / "daemon.lock"; }
std::filesystem::path LaunchdStateFolder::logFile() const { return folder / "daemon.log"; }
std::filesystem::path LaunchdStateFolder::pidFile() const { return folder / "daemon.pid"; }
std::filesystem::path LaunchdStateFolder::socketFile() const { return folder / "launchd.sock"; }
std::filesystem::path LaunchdStateFolder::socketLocationFile() const {
  return folder / "socket-location";
}

std::optional<std::filesystem::path> LaunchdStateFolder::socket() const {
  if (fitsSocketAddress(socketFile())) return socketFile();
  try {
    std::string recorded = readGuarded(
        socketLocationFile(),
        [](const struct stat& status) {
          if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
            throw std::runtime_error("not this user's socket record");
          }
        },
        4096);
    // Only an absolute path is accepted, since a relative one would depend on this process's
    // working folder.
    if (recorded.empty() || recorded.front() != '/') return std::nullopt;
    return std::filesystem::path(recorded);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool fitsSocketAddress(const std::filesystem::path& path) {
  // The strict comparison reserves the byte for the NUL: with Linux's 108-byte sun_path, 107 bytes
  // fit and 108 do not.
  return path.native().size() < sizeof(sockaddr_un::sun_path);
}

LaunchdClientOptions LaunchdClientOptions::live() {
  return LaunchdClientOptions{
      .home = homeFolder(),
      .daemonProgram = std::filesystem::path(TESSEL_STANDIN_BIN_DIR) / "tessel-launchd",
      .timeout = std::chrono::milliseconds(5000)};
}

LaunchdClient::LaunchdClient(LaunchdClientOptions options) : options_(std::move(options)) {}

// Dereferencing holds because exchange() gives none only when it may not start a daemon; with true
// it returns an answer or throws.
base::Json LaunchdClient::send(const base::Json& request) const { return *exchange(request, true); }

std::optional<base::Json> LaunchdClient::sendIfRunning(const base::Json& request) const {
  return exchange(request, false);
}

// Works in two phases, each with its own deadline: first retry until connected, then send and
// receive. With a 5 s timeout a call may therefore take about 10 s. The connection closes when the
// function leaves, by return or by exception.
std::optional<base::Json> LaunchdClient::exchange(const base::Json& request,
                                                  bool startIfNeeded) const {
  auto state = LaunchdStateFolder::forHome(options_.home);
  auto deadline = Clock::now() + options_.timeout;
  // Already due, so the first failed connection starts the daemon without a delay.
  auto nextStart = Clock::now();
  std::optional<FileDescriptor> connection;
  for (;;) {
    // Looked up again on every pass, because a daemon that has just started may only now have
    // recorded where it listens.
    if (auto socket = state.socket()) connection = tryConnect(*socket);
    if (connection) break;
    if (!startIfNeeded) return std::nullopt;
    if (Clock::now() >= deadline) fail("tessel-launchd did not start in time.");
    if (Clock::now() >= nextStart) {
      startDaemon(options_, deadline);
      // Counted from the end of the start attempt. With a 10 ms sleep between tries, the socket
      // gets up to about 25 chances before another start.
      nextStart = Clock::now() + kRestartAfter;
      // Skips the sleep, as the daemon may be listening by the time the start returns.
      continue;
    }
    std::this_thread::sleep_for(kConnectRetry);
  }

  auto answerDeadline = Clock::now() + options_.timeout;
  writeLine(connection->get(), base::writeJson(request) + "\n", answerDeadline);
  std::string line = readLine(connection->get(), answerDeadline);
  base::Json answer;
  try {
    answer = base::parseJson(line);
  } catch (const base::JsonError& error) {
    fail(std::string("tessel-launchd sent a malformed answer: ") + error.what());
  }
  if (!answer.is_object()) fail("tessel-launchd sent an answer that is not an object.");
  return answer;
}

LaunchdServiceManagement::LaunchdServiceManagement(std::filesystem::path bundle,
                                                   LaunchdClientOptions options,
                                                   std::shared_ptr<SystemLog> log)
    : bundle_(canonicalBundle(bundle)),
      client_(std::make_shared<LaunchdClient>(std::move(options))),
      log_(std::move(log)) {}

std::shared_ptr<AgentService> LaunchdServiceManagement::agent(const std::string& plistName) {
  // Contacts no daemon, so an unknown plist name shows up only when the agent is used.
  return std::make_shared<LaunchdAgentService>(client_, bundle_, plistName, log_);
}

void LaunchdServiceManagement::openSystemSettingsLoginItems() {
  std::string launchctl = buildToolPaths().launchctl;
  std::string domain = "gui/" + std::to_string(::getuid()) + "/";
  int waiting = 0;
  try {
    base::Json answer = client_->send({{"verb", "registrations"}});
    for (const auto& entry : base::arrayMember(answer, "registrations").value_or(base::Json())) {
      // The stored bundle has to match the canonical path exactly. An entry without "approved" is
      // taken as approved, so only an explicit false is listed.
      if (base::stringMember(entry, "bundle") != bundle_.string() ||
          base::boolMember(entry, "approved").value_or(true)) {
        continue;
      }
      std::string label = base::stringMember(entry, "label").value_or("");
      log_->log("Login Items: " + label + " awaits approval. Allow it with: " + launchctl +
                " approve " + domain + label);
      ++waiting;
    }
  } catch (const std::exception& error) {
    log_->log(std::string("Login Items: cannot list the background items: ") + error.what());
    // Leaves before the summary below, which would otherwise claim that nothing awaits approval
    // when the list could not be read.
    return;
  }
  if (waiting == 0) {
    log_->log("Login Items: no background item of " + bundle_.string() +
              " awaits approval. Background items are allowed with `" + launchctl + " approve " +
              domain + "<label>` and refused with `" + launchctl + " deny " + domain + "<label>`.");
  }
}

}  // namespace tessel::platform
