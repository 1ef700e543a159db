/*
 * Runs the long-lived Core process and turns signals and knob timers into its exit. runLaunchCore
 * reads the listener mode, blocks the signals, reads the configuration and then gives one CoreWait
 * to the path for that mode. CoreWait reduces what can happen to a few outcomes; serve and
 * serveFromChild loop on it and decide what each outcome means. The signals must be blocked before
 * the server starts, because threads inherit the mask of the thread that creates them.
 */
#include "standins/kestrel/launch_core.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <system_error>

#include "standins/kestrel/core_configuration.h"
#include "standins/kestrel/core_server.h"
#include "standins/kestrel/kestrel_knobs.h"
#include "standins/kestrel/termination_signals.h"

namespace tessel::standins {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kVerb = "service launch-core";

void say(const std::string& line) { std::cerr << "kestrel: " << line << std::endl; }

// The wait of one Core process: for a stop signal, an optional moment, its own crash and (in
// the forked mode) the end of its listener child.
class CoreWait {
 public:
  // The crash moment is fixed here once, so it counts from this construction and not from the
  // moment the port opens. With a crash after 200 ms and a late listener of 500 ms, the process
  // dies during the delay and never listens.
  CoreWait(const KestrelContext& context, TerminationSignals& signals)
      : context_(context), signals_(signals) {
    if (auto crash = verbKnob(readKestrelKnobs(context), kVerb).crashAfterMilliseconds) {
      crashAt_ = Clock::now() + std::chrono::milliseconds(*crash);
    }
  }

  enum class Outcome { stopRequested, timeReached, childEnded };

  // `moment` is a point in time, not a duration, so going round the loop after an ignored signal
  // does not lengthen the wait.
  Outcome until(std::optional<Clock::time_point> moment) {
    while (true) {
      auto next = earliest(moment, crashAt_);
      std::optional<std::chrono::milliseconds> timeout;
      // A moment already past gives a zero timeout, with which wait() still looks once for a
      // pending signal.
      if (next) timeout = std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()));
      auto signal = signals_.wait(timeout);
      // Tested before the signal is looked at, so a stop request arriving at the crash moment does
      // not turn the crash into an orderly exit.
      if (crashAt_ && Clock::now() >= *crashAt_) {
        say("crashing (stand-in knob)");
        ::kill(::getpid(), SIGKILL);
      }
      if (!signal) {
        // wait() can return a fraction of a millisecond early because it drops partial
        // milliseconds, so the clock is asked again and the loop repeats until the moment is
        // really reached.
        if (moment && Clock::now() >= *moment) return Outcome::timeReached;
        continue;
      }
      if (*signal == SIGCHLD) return Outcome::childEnded;
      if (verbKnob(readKestrelKnobs(context_), kVerb).ignoreTermination) {
        say("ignoring signal " + std::to_string(*signal) + " (stand-in knob)");
        continue;
      }
      return Outcome::stopRequested;
    }
  }

 private:
  static std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                                   std::optional<Clock::time_point> b) {
    // An absent moment means no limit; when both are absent the result is absent too and wait()
    // blocks until a signal comes.
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
  }

  const KestrelContext& context_;
  TerminationSignals& signals_;
  std::optional<Clock::time_point> crashAt_;
};

int serve(const KestrelContext& context, const CoreConfiguration& configuration,
          const std::vector<std::string>& arguments, CoreWait& wait) {
  CoreServer server(context, configuration, arguments);
  server.bind();
  server.start();
  say("serving on " + configuration.host + ":" + std::to_string(configuration.port));
  // No moment is passed and the signals here are made without SIGCHLD, so the stop request is the
  // outcome that ends this loop.
  while (wait.until(std::nullopt) != CoreWait::Outcome::stopRequested) {
  }
  server.stop();
  say("stopped");
  return 0;
}

// Stops a child with SIGTERM, then SIGKILL after five seconds, and reaps it.
void stopChild(pid_t child, TerminationSignals& signals) {
  ::kill(child, SIGTERM);
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    // Serves as a sleep that the child's SIGCHLD cuts short; the signal is dropped, so a second
    // SIGTERM to this process changes nothing.
    signals.wait(100ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The listener lives in a child process, so the process launchd started is not the one that
// owns the port.
int serveFromChild(const KestrelContext& context, const CoreConfiguration& configuration,
                   const std::vector<std::string>& arguments, TerminationSignals& signals,
                   CoreWait& wait) {
  pid_t parent = ::getpid();
  pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If the parent was gone before
    // that, the parent id has already changed and the child leaves by itself.
    if (::getppid() != parent) ::_exit(0);
    TerminationSignals own;
    CoreWait ownWait(context, own);
    // Both ends of this block use _exit, so the child does not return into its copy of the
    // parent's stack or run inherited exit handlers.
    try {
      ::_exit(serve(context, configuration, arguments, ownWait));
    } catch (const std::exception& error) {
      say(error.what());
      ::_exit(78);
    }
  }
  say("listener runs in child process " + std::to_string(child) + " (stand-in knob)");
  while (true) {
    auto outcome = wait.until(std::nullopt);
    if (outcome == CoreWait::Outcome::childEnded) {
      // SIGCHLD also comes when a child is merely stopped or continued, so waitpid decides whether
      // it has ended, and reaps it.
      if (::waitpid(child, nullptr, WNOHANG) == child) {
        say("listener process ended");
        // The listener ended without this process asking for it, which counts as a failure even if
        // the child itself exited with 0.
        return 1;
      }
      continue;
    }
    stopChild(child, signals);
    return 0;
  }
}

}  // namespace

int runLaunchCore(const KestrelContext& context, const std::vector<std::string>& arguments) {
  // A client that hangs up mid-answer must not end the Core.
  ::signal(SIGPIPE, SIG_IGN);
  ListenerKnob listener = listenerKnob(readKestrelKnobs(context));
  // SIGCHLD is asked for in forked mode alone, which is why the listener knob has to be read
  // first.
  TerminationSignals signals(listener.mode == ListenerMode::forked);
  CoreConfiguration configuration = readCoreConfiguration(context.paths);
  CoreWait wait(context, signals);
  switch (listener.mode) {
    case ListenerMode::missing:
      say("not listening (stand-in knob)");
      while (wait.until(std::nullopt) != CoreWait::Outcome::stopRequested) {
      }
      return 0;
    case ListenerMode::late:
      say("listening late (stand-in knob)");
      // A stop request during the delay ends the process with 0 before any port is bound; reaching
      // the moment goes on to serve().
      if (wait.until(Clock::now() + std::chrono::milliseconds(listener.delayMilliseconds)) ==
          CoreWait::Outcome::stopRequested) {
        return 0;
      }
      return serve(context, configuration, arguments, wait);
    case ListenerMode::forked:
      return serveFromChild(context, configuration, arguments, signals, wait);
    case ListenerMode::normal:
      break;
  }
  return serve(context, configuration, arguments, wait);
}

}  // namespace tessel::standins
