/*
 * Runs cloudflared as a supervised child process and turns its fate into an exit status.
 * runTunnelLaunch first sets up signal handling, then planChild settles program, arguments,
 * environment and edge registration, so a refusal comes before any fork. startChild forks with the
 * child's standard error on a pipe, and superviseChild loops over that pipe, the signal descriptor
 * and two optional deadlines until the child ends or a stop is asked for. ChildOutput turns the
 * pipe's bytes into lines, and EdgePresence ties the registration to the supervision loop. Knobs
 * read from the context alter single steps for tests.
 */
#include "standins/kestrel/tunnel_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <system_error>

#include "base/url.h"
#include "config/app_paths.h"
#include "config/service/environment_keys.h"
#include "config/service/tunnel_mode.h"
#include "config/service/tunnel_token_store.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/component_store.h"
#include "standins/kestrel/core_configuration.h"
#include "standins/kestrel/kestrel_knobs.h"
#include "standins/kestrel/termination_signals.h"

extern char** environ;

namespace tessel::standins {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kVerb = "tunnel launch";

void say(const std::string& line) { std::cerr << "kestrel: " << line << std::endl; }

// Why no tunnel can start; the exit status goes with it.
struct TunnelRefused : std::runtime_error {
  // The status becomes the return value of runTunnelLaunch: 78 when the mode runs no tunnel or
  // quick mode has no target, 1 for token and component trouble.
  TunnelRefused(int status, const std::string& message) : std::runtime_error(message), status(status) {}
  int status;
};

// The program, arguments and environment of the cloudflared child, fixed before the fork so the
// child only execs.
struct ChildPlan {
  std::string executable;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  // Set in quick mode; it makes ChildOutput look for an address and runTunnelLaunch remove the
  // earlier address file.
  bool quick = false;
  // A named Tunnel's registration with the public edge, and when it is made.
  std::optional<edge::TunnelRegistration> registration;
  std::chrono::milliseconds registerDelay{0};
};

// Copies this process's environment without its own token entry, then adds the given token, so the
// child sees the chosen token or none at all. The match includes the "=", so a variable whose name
// merely begins with the key is kept.
std::vector<std::string> environmentWithToken(const std::optional<std::string>& token) {
  const std::string kTokenAssignment = std::string(config::kTunnelTokenKey) + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with(kTokenAssignment)) continue;
    environment.emplace_back(*entry);
  }
  if (token) environment.push_back(kTokenAssignment + *token);
  return environment;
}

// Checks run in the order mode, target or token, then component, and the first one that fails
// decides the message and status. Nothing is started or written here.
ChildPlan planChild(const KestrelContext& context) {
  auto tunnel = readEnvironmentFile(context.paths.tunnelEnvironmentFile());
  auto valueOf = [&tunnel](std::string_view key) {
    auto found = tunnel.find(std::string(key));
    return found == tunnel.end() ? std::string() : found->second;
  };
  std::string mode = valueOf(config::kTunnelModeKey);
  // A missing or empty mode counts as local, which is neither quick nor named and so ends in the
  // 78 refusal below. An unknown text gives an empty optional and ends there too.
  if (mode.empty()) mode = config::rawValue(config::TunnelMode::local);
  std::optional<config::TunnelMode> configured = config::tunnelModeFromRawValue(mode);
  ChildPlan plan;
  std::optional<std::string> token;
  if (configured == config::TunnelMode::quick) {
    std::string target = valueOf(config::kTunnelTargetKey);
    if (target.empty()) {
      throw TunnelRefused(78, "quick tunnel mode without " + std::string(config::kTunnelTargetKey));
    }
    plan.arguments = {"cloudflared", "tunnel", "--no-autoupdate", "--url", target};
    plan.quick = true;
  } else if (configured == config::TunnelMode::named) {
    config::TunnelTokenStore store{context.paths};
    try {
      // The active token wins; the stored one is asked for only when there is no active one. An
      // exception from either becomes a refusal with status 1 instead of leaving the verb.
      token = store.activeTunnelToken();
      if (!token) token = store.storedToken();
    } catch (const std::exception& error) {
      throw TunnelRefused(1, std::string("the tunnel token is unusable: ") + error.what());
    }
    if (!token) throw TunnelRefused(1, "named tunnel mode without a tunnel token");
    TunnelKnob knob = tunnelKnob(readKestrelKnobs(context));
    if (knob.expectedToken && *knob.expectedToken != *token) {
      throw TunnelRefused(1, "the tunnel token was rejected (it is not the expected one)");
    }
    // The token is left out of the arguments because a command line can be read by other
    // processes; it travels through environmentWithToken.
    plan.arguments = {"cloudflared", "tunnel", "--no-autoupdate", "run"};
    try {
      // The registration names this launcher's pid, not the child's, since the child has not been
      // forked yet and this process is the one that withdraws it.
      plan.registration = edgeRegistrationFor(readCoreConfiguration(context.paths), ::getpid());
    } catch (const KestrelSetupError& error) {
      // The connector runs regardless; only the public edge never hears of it.
      say(std::string("no public edge registration: ") + error.what());
    }
    plan.registerDelay = std::chrono::milliseconds(knob.registerDelayMilliseconds);
  } else {
    throw TunnelRefused(78, "tunnel mode \"" + mode + "\" runs no tunnel");
  }
  ComponentStatus component = cloudflaredComponentStatus(context.paths.applicationSupportDirectory());
  if (!component.ready) {
    throw TunnelRefused(1, "cloudflared component is " + component.state +
                               (component.detail ? ": " + *component.detail : std::string()));
  }
  plan.executable = component.executable->string();
  // The knob swaps the program after the readiness check, so a component that is not ready still
  // refuses the launch. The first argument stays "cloudflared" either way.
  if (auto program = tunnelKnob(readKestrelKnobs(context)).childProgram) plan.executable = *program;
  plan.environment = environmentWithToken(token);
  return plan;
}

// The result points into the given strings and ends with the null that execve expects. The strings
// must neither change nor go away while it is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Forks and execs the child with its standard error on `errorPipe`'s write end. The child dies
// with this process (parent-death signal), checked once more after the request.
pid_t startChild(ChildPlan& plan, int errorWriteEnd) {
  // Both arrays are built before the fork, so the child allocates no memory between fork and exec.
  std::vector<char*> argv = pointers(plan.arguments);
  std::vector<char*> envp = pointers(plan.environment);
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    ::dup2(errorWriteEnd, STDERR_FILENO);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent-death signal covers only a death after the request. If the parent died between
    // fork and prctl, the child already has another parent and no signal would come, so it leaves
    // by itself.
    if (::getppid() != parent) ::_exit(1);
    // A signal mask is inherited through fork and exec, so a signal blocked in this process would
    // stay blocked in cloudflared, including the SIGTERM that stopChild relies on.
    unblockAllSignals();
    ::execve(plan.executable.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. The reason is fetched before the writes, which could change
    // errno. The text goes into the pipe and comes out through ChildOutput, and _exit skips the
    // cleanup that belongs to the parent.
    const char* reason = ::strerror(errno);
    (void)!::write(STDERR_FILENO, "kestrel: cannot run cloudflared: ", 33);
    (void)!::write(STDERR_FILENO, reason, ::strlen(reason));
    (void)!::write(STDERR_FILENO, "\n", 1);
    ::_exit(127);
  }
  return child;
}

// Passes the child's standard error through, line by line, and writes the first quick-tunnel
// address it announces.
class ChildOutput {
 public:
  ChildOutput(const KestrelContext& context, bool quick) : context_(context), quick_(quick) {}

  // Reads what is there; false at the end of the stream.
  bool readFrom(int descriptor) {
    char buffer[4096];
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    // An interrupted or empty read means "try again later", so the stream counts as open; other
    // errors are treated as its end.
    if (count < 0) return errno == EINTR || errno == EAGAIN;
    if (count == 0) {
      // A last line without a newline is still passed on when the stream closes.
      if (!pending_.empty()) line(pending_);
      pending_.clear();
      return false;
    }
    // A read can stop in the middle of a line, so the rest waits here. After "ab\ncd" the line
    // "ab" goes out and "cd" stays; a following "e\n" then completes "cde".
    pending_.append(buffer, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

 private:
  void line(const std::string& text) {
    std::cerr << text << std::endl;
    if (!quick_ || written_) return;
    auto address = addressInCloudflaredLine(text);
    if (!address) return;
    try {
      platform::writeFileAtomically(context_.paths.quickTunnelURLFile(),
                                    *address + "\n", {.mode = 0600, .syncToDisk = false, .createParents = true});
      // Set only after the write succeeded, so after a failure the next line with an address tries
      // again. Once set, later addresses are ignored.
      written_ = true;
      say("quick tunnel address recorded");
    } catch (const std::exception& error) {
      say(std::string("cannot record the quick tunnel address: ") + error.what());
    }
  }

  const KestrelContext& context_;
  bool quick_;
  bool written_ = false;
  std::string pending_;
};

void stopChild(pid_t child, TerminationSignals& signals) {
  ::kill(child, SIGTERM);
  // The child gets five seconds, looked at about every 100 ms, before SIGKILL. Its pid cannot be
  // reused until waitpid has reaped it, so the later kill still reaches the same process.
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    signals.wait(100ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// A named Tunnel's presence at the public edge: registered once its delay has passed, withdrawn
// when the Tunnel stops or its child ends (at the latest when this value goes away).
class EdgePresence {
 public:
  EdgePresence(std::optional<edge::TunnelRegistration> registration, std::chrono::milliseconds delay)
      : registration_(std::move(registration)), due_(Clock::now() + delay) {}
  ~EdgePresence() { withdraw(); }
  EdgePresence(const EdgePresence&) = delete;
  EdgePresence& operator=(const EdgePresence&) = delete;

  // When the registration is to be made; none when there is nothing (more) to register.
  std::optional<Clock::time_point> due() const {
    // Once an attempt was made there is no deadline left, which keeps poll from waking at once
    // over and over for a time already passed.
    if (!registration_ || attempted_) return std::nullopt;
    return due_;
  }

  // Registers once the delay has passed; a failure is said, and the edge keeps answering 530.
  void registerWhenDue() {
    if (!due() || Clock::now() < due_) return;
    // Set before the attempt, so a failure is not retried, and withdraw also cleans up after a
    // write that failed partway.
    attempted_ = true;
    auto folder = standinStateFolder();
    if (!folder) return say("no HOME for the public edge registration");
    try {
      edge::TunnelRegistration registration = *registration_;
      // edgeRegistrationFor leaves the start time at 0; it is filled in here and stays 0 when it
      // cannot be found.
      registration.startTime = edge::processStartTime(registration.pid).value_or(0);
      edge::writeRegistration(*folder, registration);
      say("registered with the public edge for " + registration.host);
    } catch (const std::exception& error) {
      say(std::string("cannot register with the public edge: ") + error.what());
    }
  }

  // Removes the registration (only while it still names this process); never throws.
  void withdraw() {
    if (!attempted_ || !registration_) return;
    if (auto folder = standinStateFolder()) edge::removeRegistration(*folder, registration_->host, registration_->pid);
    // Clearing the registration makes a second call do nothing, such as the destructor's after an
    // explicit withdrawal.
    registration_.reset();
  }

 private:
  std::optional<edge::TunnelRegistration> registration_;
  Clock::time_point due_;
  bool attempted_ = false;
};

// Milliseconds from now until `at` (0 when passed), or -1 for no time at all, for poll().
int pollTimeout(std::initializer_list<std::optional<Clock::time_point>> times) {
  int timeout = -1;
  for (const auto& at : times) {
    if (!at) continue;
    // Rounded up so that poll does not wake just before the deadline and spin: 0.4 ms left gives
    // 1, not 0. With deadlines 250 ms and 100 ms away the result is 100.
    auto left = std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()));
    timeout = timeout < 0 ? static_cast<int>(left.count()) : std::min(timeout, static_cast<int>(left.count()));
  }
  return timeout;
}

// Returns 1 when the child ends by itself and 0 after a requested stop. It owns the read end of
// the pipe; leaving by any return also destroys the EdgePresence, which withdraws a registration
// still standing.
int superviseChild(const KestrelContext& context, TerminationSignals& signals, pid_t child,
                   platform::FileDescriptor errorReadEnd, const ChildPlan& plan) {
  std::optional<Clock::time_point> crashAt;
  if (auto crash = verbKnob(readKestrelKnobs(context), kVerb).crashAfterMilliseconds) {
    crashAt = Clock::now() + std::chrono::milliseconds(*crash);
  }
  EdgePresence presence(plan.registration, plan.registerDelay);
  ChildOutput output(context, plan.quick);
  while (true) {
    pollfd entries[2] = {{signals.descriptor(), POLLIN, 0}, {errorReadEnd.get(), POLLIN, 0}};
    // After the pipe has closed only the signal descriptor is polled. An interrupted poll falls
    // through to the checks below, whose deadlines may have passed.
    if (::poll(entries, errorReadEnd ? 2 : 1, pollTimeout({crashAt, presence.due()})) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    // SIGKILL runs no destructors, so a registration already made stays behind, as after a real
    // crash.
    if (crashAt && Clock::now() >= *crashAt) {
      say("crashing (stand-in knob)");
      ::kill(::getpid(), SIGKILL);
    }
    presence.registerWhenDue();
    if (errorReadEnd && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        !output.readFrom(errorReadEnd.get())) {
      // A closed pipe would report POLLHUP on every poll and keep the loop busy, so the descriptor
      // is dropped.
      errorReadEnd.reset();
    }
    while (auto signal = signals.take()) {
      if (*signal == SIGCHLD) {
        int status = 0;
        // SIGCHLD may stem from the second child of the knob; only the end of the supervised one
        // ends the loop.
        if (::waitpid(child, &status, WNOHANG) != child) continue;
        // Lines still in the pipe when the child ended are passed on before the exit status is
        // returned.
        while (errorReadEnd && output.readFrom(errorReadEnd.get())) {
        }
        say("cloudflared ended");
        return 1;
      }
      if (verbKnob(readKestrelKnobs(context), kVerb).ignoreTermination) {
        say("ignoring signal " + std::to_string(*signal) + " (stand-in knob)");
        continue;
      }
      // The edge stops sending before the connector goes, as a tunnel that shuts down would.
      presence.withdraw();
      if (tunnelKnob(readKestrelKnobs(context)).abandonChild) {
        ::kill(child, SIGTERM);
        say("tunnel stopped, cloudflared left to end on its own (stand-in knob)");
        return 0;
      }
      stopChild(child, signals);
      say("tunnel stopped");
      return 0;
    }
  }
}

}  // namespace

TunnelKnob tunnelKnob(const base::Json& knobs) {
  base::Json own = base::objectMember(knobs, "tunnel").value_or(base::Json::object());
  // The values follow the field order of TunnelKnob, so both must change together. A missing
  // member gives the field's default.
  return TunnelKnob{base::stringMember(own, "expected_token"),
                    static_cast<int>(base::int64Member(own, "register_delay_ms").value_or(0)),
                    base::boolMember(own, "second_child").value_or(false), base::stringMember(own, "child_program"),
                    base::boolMember(own, "abandon_child").value_or(false)};
}

std::optional<edge::TunnelRegistration> edgeRegistrationFor(const CoreConfiguration& configuration, pid_t pid) {
  if (!configuration.serverURL) return std::nullopt;
  auto url = base::parseUrl(*configuration.serverURL);
  if (!url) return std::nullopt;
  auto host = edge::registrationHost(url->host);
  if (!host) return std::nullopt;
  // The final 0 is a start time that EdgePresence fills in when it registers.
  return edge::TunnelRegistration{*host, configuration.port, pid, 0};
}

std::optional<std::string> addressInCloudflaredLine(std::string_view line) {
  std::size_t start = line.find("https://");
  if (start == std::string_view::npos) return std::nullopt;
  // With the address at index 4 and the next blank at 30, 26 characters are returned; without a
  // blank, tab or '|' the rest of the line is.
  std::size_t end = line.find_first_of(" \t|", start);
  return std::string(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

int runTunnelLaunch(const KestrelContext& context) {
  // Comes before the fork so that a child that ends at once is still noticed by superviseChild.
  TerminationSignals signals(true);
  ChildPlan plan;
  try {
    plan = planChild(context);
  } catch (const TunnelRefused& refusal) {
    say(refusal.what());
    return refusal.status;
  }
  if (plan.quick) {
    std::error_code ignored;
    // Done before the child starts, so an address found in the file later belongs to this run. A
    // failed removal does not stop the launch.
    std::filesystem::remove(context.paths.quickTunnelURLFile(), ignored);
  }
  int ends[2];
  // With O_CLOEXEC both ends close at exec, and the child keeps just the copy that dup2 put on its
  // standard error.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  platform::FileDescriptor readEnd(ends[0]);
  platform::FileDescriptor writeEnd(ends[1]);
  pid_t child = startChild(plan, writeEnd.get());
  // The second child shares the pipe, so it must start before the write end is closed. Its pid is
  // only printed, never handed to superviseChild, and its end is left to the parent-death signal.
  if (tunnelKnob(readKestrelKnobs(context)).secondChild) {
    say("second cloudflared started as process " + std::to_string(startChild(plan, writeEnd.get())) +
        " (stand-in knob)");
  }
  // While this process held a write end, the read end would never reach the end of the stream.
  writeEnd.reset();
  say("cloudflared started as process " + std::to_string(child));
  return superviseChild(context, signals, child, std::move(readEnd), plan);
}

}  // namespace tessel::standins
