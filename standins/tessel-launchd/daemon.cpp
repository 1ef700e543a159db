#include "standins/tessel-launchd/daemon.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
#include "platform/home_folder.h"
#include "standins/common/followed_test.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/launchd_protocol.h"
#include "standins/tessel-launchd/peer_check.h"
#include "standins/tessel-launchd/request_handler.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;
using platform::FileDescriptor;
using Clock = std::chrono::steady_clock;

// A client has this long to send its request line.
constexpr auto kRequestWithin = std::chrono::seconds(5);
// A request line longer than this is not one a client of ours wrote.
constexpr std::size_t kLongestRequest = 1024 * 1024;

using platform::throwErrno;

// One timestamped line on standard error, which is daemon.log.
void logLine(const std::string& line) {
  char stamp[32];
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  ::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string text =
      std::string(stamp) + " tessel-launchd[" + std::to_string(::getpid()) + "]: " + line + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// The state folder must be this user's own, private folder: it holds the lock and the socket.
void preparePrivateFolder(const fs::path& folder) {
  fs::create_directories(folder);
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) throwErrno("lstat " + folder.string());
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
    throw std::system_error(EPERM, std::system_category(),
                            folder.string() + " is not a folder of this user");
  }
  if (::chmod(folder.c_str(), 0700) != 0) throwErrno("chmod " + folder.string());
}

void writeByte(int fd, char byte) { (void)!::write(fd, &byte, 1); }

class Listener {
 public:
  explicit Listener(const platform::LaunchdStateFolder& state) : state_(state) {
    if (platform::fitsSocketAddress(state.socketFile())) {
      path_ = state.socketFile();
      std::error_code ignored;
      fs::remove(state.socketLocationFile(), ignored);
    } else {
      std::string pattern = "/tmp/tessel-launchd-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) throwErrno("mkdtemp");
      privateFolder_ = pattern;
      path_ = *privateFolder_ / "launchd.sock";
    }
    try {
      listen();
    } catch (...) {
      removeFiles();
      throw;
    }
  }

  ~Listener() { stop(); }

  // Stops taking clients: a client arriving now finds no socket and starts a new daemon, which
  // waits its turn for the lock instead of talking to one on its way out.
  void stop() {
    if (!socket_) return;
    socket_.reset();
    removeFiles();
  }

  int get() const { return socket_.get(); }
  const fs::path& path() const { return path_; }

 private:
  void listen() {
    // The lock is ours, so a socket file left here belongs to a daemon that is gone.
    ::unlink(path_.c_str());
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_) throwErrno("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
    mode_t previous = ::umask(0177);
    int bound = ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(previous);
    if (bound != 0) throwErrno("bind " + path_.string());
    if (::chmod(path_.c_str(), 0600) != 0) throwErrno("chmod " + path_.string());
    if (::listen(socket_.get(), 128) != 0) throwErrno("listen");
    if (privateFolder_) {
      platform::writeFileAtomically(state_.socketLocationFile(), path_.string(),
                                    {.mode = 0600, .syncToDisk = false});
    }
  }

  void removeFiles() {
    std::error_code ignored;
    fs::remove(path_, ignored);
    if (privateFolder_) {
      fs::remove(state_.socketLocationFile(), ignored);
      fs::remove(*privateFolder_, ignored);
    }
  }

  platform::LaunchdStateFolder state_;
  fs::path path_;
  std::optional<fs::path> privateFolder_;
  FileDescriptor socket_;
};

// Blocks the signals the loop reads from its signalfd; a job gets a clean mask back in its child.
FileDescriptor makeSignalDescriptor() {
  ::signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD inherited from the caller would make the kernel reap jobs behind our back.
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t signals;
  ::sigemptyset(&signals);
  for (int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) ::sigaddset(&signals, number);
  if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) throwErrno("sigprocmask");
  FileDescriptor descriptor(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!descriptor) throwErrno("signalfd");
  return descriptor;
}

// What ends a daemon on its own, as on shutdown: its state folder being removed, and, for a
// daemon a test started, the end of that test process (even a SIGKILL that skipped the fixture's
// teardown).
struct EndingWatches {
  // An inotify descriptor watching the state folder: the folder itself going, or its lock file.
  // The folder's own deletion is reported only once the listening socket inside it is closed,
  // so the lock file's removal is what tells of `rm -r` in time.
  FileDescriptor folder{};
  std::string lockName{};
  // A pidfd of the followed test process; empty when no test is followed.
  FileDescriptor testProcess{};
};

EndingWatches watchForTheEnd(const platform::LaunchdStateFolder& state) {
  EndingWatches watches;
  watches.lockName = state.lockFile().filename().string();
  watches.folder.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watches.folder) throwErrno("inotify_init1");
  if (::inotify_add_watch(watches.folder.get(), state.folder.c_str(),
                          IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    throwErrno("inotify_add_watch " + state.folder.string());
  }
  if (auto test = followedTestProcess()) watches.testProcess = openProcessDescriptor(*test);
  return watches;
}

// Reads every pending event of the folder watch; true when one tells that the folder or its
// lock file is gone.
bool stateFolderGone(const EndingWatches& watches) {
  alignas(inotify_event) char buffer[4096];
  bool gone = false;
  for (;;) {
    ssize_t count = ::read(watches.folder.get(), buffer, sizeof buffer);
    if (count <= 0) return gone;
    for (ssize_t at = 0; at < count;) {
      auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0 ||
          (event->len > 0 && watches.lockName == event->name)) {
        gone = true;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

class EventLoop {
 public:
  EventLoop(Supervisor& supervisor, RequestHandler& handler, Listener& listener,
            FileDescriptor signals, EndingWatches endings)
      : supervisor_(supervisor),
        handler_(handler),
        listener_(listener),
        signals_(std::move(signals)),
        endings_(std::move(endings)),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_) throwErrno("epoll_create1");
    watch(listener_.get(), EPOLLIN);
    watch(signals_.get(), EPOLLIN);
    watch(endings_.folder.get(), EPOLLIN);
    if (endings_.testProcess) watch(endings_.testProcess.get(), EPOLLIN);
  }

  void run() {
    while (!done_) {
      epoll_event events[32];
      int count = ::epoll_wait(epoll_.get(), events, 32, timeoutMilliseconds());
      if (count < 0 && errno != EINTR) throwErrno("epoll_wait");
      for (int i = 0; i < count; ++i) dispatch(events[i]);
      supervisor_.runDueTimers();
      settleConnections();
      if (handler_.shuttingDown()) stopListening();
      if (handler_.shuttingDown() && supervisor_.empty() && !answeringShutdown()) done_ = true;
    }
  }

 private:
  struct Connection {
    FileDescriptor socket{};
    std::string input{};
    std::string output{};
    Clock::time_point requestDeadline{};
    std::optional<DeferredAnswer> deferred{};
    // One request per connection: later bytes or a half-close never run it again.
    bool requestTaken = false;
    bool answered = false;
    bool exitAfterAnswer = false;
  };

  void watch(int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) throwErrno("epoll_ctl");
  }

  void stopListening() {
    if (listener_.get() < 0) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener_.get(), nullptr);
    listener_.stop();
  }

  void dispatch(const epoll_event& event) {
    int fd = event.data.fd;
    if (fd == listener_.get() && fd >= 0) {
      acceptClients();
    } else if (fd == signals_.get()) {
      readSignals();
    } else if (fd == endings_.folder.get() && fd >= 0) {
      if (stateFolderGone(endings_)) endWith(endings_.folder, "the state folder was removed");
    } else if (fd == endings_.testProcess.get() && fd >= 0) {
      endWith(endings_.testProcess, "the test process it follows ended");
    } else if (auto found = connections_.find(fd); found != connections_.end()) {
      if (!found->second.requestTaken) readRequest(found->second);
      if (found->second.answered) flush(found->second);
    }
  }

  void acceptClients() {
    for (;;) {
      FileDescriptor client(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      struct ucred peer {};
      try {
        peer = peerCredentials(client.get());
      } catch (const std::system_error& error) {
        logLine(std::string("refusing a client: ") + error.what());
        continue;
      }
      if (!peerMayConnect(peer, ::getuid())) {
        logLine("refusing a client of uid " + std::to_string(peer.uid) + " (pid " +
                std::to_string(peer.pid) + ")");
        std::string line = base::writeJson(refusalAnswer(
                               kExitFailure, "tessel-launchd serves only its own user.")) +
                           "\n";
        (void)!::send(client.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        continue;
      }
      int fd = client.get();
      watch(fd, EPOLLIN | EPOLLOUT | EPOLLET);
      connections_.emplace(fd, Connection{.socket = std::move(client),
                                          .requestDeadline = Clock::now() + kRequestWithin});
    }
  }

  void readSignals() {
    signalfd_siginfo info{};
    bool childEnded = false;
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGCHLD) {
        childEnded = true;
      } else if (!handler_.shuttingDown()) {
        logLine("signal " + std::to_string(info.ssi_signo) + ": stopping every job");
        handler_.beginShutdown();
      }
    }
    if (childEnded) supervisor_.reapChildren();
  }

  // Stops every job and then the daemon; the watch has done its work and goes.
  void endWith(FileDescriptor& watch, const std::string& why) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watch.get(), nullptr);
    watch.reset();
    if (handler_.shuttingDown()) return;
    logLine(why + ": stopping every job");
    handler_.beginShutdown();
  }

  void readRequest(Connection& connection) {
    char buffer[65536];
    for (;;) {
      ssize_t count = ::recv(connection.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (count > 0) {
        connection.input.append(buffer, static_cast<std::size_t>(count));
        if (connection.input.size() > kLongestRequest) return close(connection);
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      break;
    }
    std::size_t end = connection.input.find('\n');
    if (end == std::string::npos) return;
    answer(connection, connection.input.substr(0, end));
  }

  void answer(Connection& connection, const std::string& line) {
    connection.requestTaken = true;
    HandlerResult result;
    try {
      base::Json request = base::parseJson(line);
      if (!request.is_object()) throw base::JsonError("a request must be a JSON object");
      result = handler_.handle(request);
    } catch (const base::JsonError& error) {
      result.answer = refusalAnswer(kExitUsage, std::string("Malformed request: ") + error.what());
    } catch (const std::exception& error) {
      logLine(std::string("request failed: ") + error.what());
      result.answer = refusalAnswer(kExitFailure, error.what());
    }
    connection.exitAfterAnswer = result.exitAfterAnswer;
    if (result.answer) {
      send(connection, *result.answer);
    } else {
      connection.deferred = std::move(result.deferred);
    }
  }

  void send(Connection& connection, const base::Json& answer) {
    connection.deferred.reset();
    connection.answered = true;
    connection.output = base::writeJson(answer) + "\n";
    flush(connection);
  }

  void flush(Connection& connection) {
    while (!connection.output.empty()) {
      ssize_t count = ::send(connection.socket.get(), connection.output.data(),
                             connection.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        connection.output.erase(0, static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && errno == EAGAIN) {
        return;
      } else {
        break;
      }
    }
    close(connection);
  }

  void close(Connection& connection) {
    if (connection.exitAfterAnswer) done_ = true;
    closing_.push_back(connection.socket.get());
  }

  // Sends deferred answers whose condition now holds or whose deadline passed, and drops
  // clients that never sent their request.
  void settleConnections() {
    auto now = Clock::now();
    for (auto& [fd, connection] : connections_) {
      if (connection.deferred) {
        if (auto ready = connection.deferred->poll()) {
          send(connection, *ready);
        } else if (now >= connection.deferred->deadline) {
          send(connection, connection.deferred->atDeadline);
        }
      } else if (!connection.requestTaken && now >= connection.requestDeadline) {
        close(connection);
      }
    }
    for (int fd : closing_) connections_.erase(fd);
    closing_.clear();
  }

  bool answeringShutdown() const {
    return std::any_of(connections_.begin(), connections_.end(),
                       [](const auto& entry) { return entry.second.exitAfterAnswer; });
  }

  int timeoutMilliseconds() const {
    std::optional<Clock::time_point> next = supervisor_.nextDeadline();
    auto consider = [&next](Clock::time_point time) {
      if (!next || time < *next) next = time;
    };
    for (const auto& [fd, connection] : connections_) {
      // A deferred answer waits on job state, which changes only in this loop's own events
      // and timers; after each of them settleConnections looks again.
      if (connection.deferred) {
        consider(connection.deferred->deadline);
      } else if (!connection.requestTaken) {
        consider(connection.requestDeadline);
      }
    }
    if (!next) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  Supervisor& supervisor_;
  RequestHandler& handler_;
  Listener& listener_;
  FileDescriptor signals_;
  EndingWatches endings_;
  FileDescriptor epoll_;
  std::map<int, Connection> connections_;
  std::vector<int> closing_;
  bool done_ = false;
};

FileDescriptor takeLock(const platform::LaunchdStateFolder& state) {
  FileDescriptor lock(
      ::open(state.lockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) throwErrno("open " + state.lockFile().string());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return FileDescriptor();
    throwErrno("flock " + state.lockFile().string());
  }
  return lock;
}

}  // namespace

int serveStateFolder(const platform::LaunchdStateFolder& state, int readyFd) {
  FileDescriptor lock = takeLock(state);
  if (!lock) {
    logLine("another daemon serves " + state.folder.string());
    writeByte(readyFd, 'A');
    return 0;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) throwErrno("PR_SET_CHILD_SUBREAPER");
  FileDescriptor signals = makeSignalDescriptor();
  // Throws ESRCH when the followed test is already gone: no daemon starts for it.
  EndingWatches endings = watchForTheEnd(state);
  Listener listener(state);
  platform::writeFileAtomically(state.pidFile(), std::to_string(::getpid()) + "\n",
                                {.mode = 0600, .syncToDisk = false});
  logLine("serving " + state.folder.string() + " on " + listener.path().string());

  int status = 0;
  {
    Supervisor supervisor(UserSession::current(), logLine);
    RequestHandler handler(
        supervisor, state, [] { return knobsFor("tessel-launchd"); }, logLine);
    handler.login();
    writeByte(readyFd, 'R');
    ::close(readyFd);
    try {
      EventLoop(supervisor, handler, listener, std::move(signals), std::move(endings)).run();
    } catch (const std::exception& error) {
      logLine(std::string("stopping after an error: ") + error.what());
      status = 1;
    }
  }
  std::error_code ignored;
  fs::remove(state.pidFile(), ignored);
  logLine("stopped");
  return status;
}

int runDaemonCommand() {
  platform::LaunchdStateFolder state;
  FileDescriptor log;
  try {
    state = platform::LaunchdStateFolder::forHome(platform::homeFolder());
    preparePrivateFolder(state.folder);
    log.reset(::open(state.logFile().c_str(),
                     O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!log) throwErrno("open " + state.logFile().string());
  } catch (const std::exception& error) {
    std::cerr << "tessel-launchd: cannot prepare the state folder: " << error.what() << "\n";
    return 1;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("tessel-launchd: pipe2");
    return 1;
  }
  FileDescriptor readyRead(fds[0]);
  FileDescriptor readyWrite(fds[1]);
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("tessel-launchd: fork");
    return 1;
  }
  if (pid == 0) {
    readyRead.reset();
    ::setsid();
    // From here on nothing of the caller's stays open: its output may be a pipe it waits on.
    FileDescriptor null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ::dup2(null.get(), STDIN_FILENO);
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    null.reset();
    log.reset();
    try {
      return serveStateFolder(state, readyWrite.get());
    } catch (const std::exception& error) {
      logLine(std::string("cannot start: ") + error.what());
      return 1;
    }
  }
  readyWrite.reset();
  log.reset();
  char ready = 0;
  ssize_t count;
  do {
    count = ::read(readyRead.get(), &ready, 1);
  } while (count < 0 && errno == EINTR);
  if (count == 1) return 0;
  std::cerr << "tessel-launchd: the daemon did not start; see " << state.logFile().string() << "\n";
  return 1;
}

}  // namespace tessel::standins::launchd
