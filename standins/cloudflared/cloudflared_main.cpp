// The cloudflared stand-in: the Tunnel's only child. It says what a tunnel says when it comes
// up (a quick tunnel's address on standard error) and then stays until SIGTERM or until its
// parent dies. It opens no connection and forwards nothing.
//
// Knobs ("cloudflared" in the stand-ins' knobs.json, read when needed):
//   "quick_url": text      the address a quick tunnel announces instead of a fresh one
//   "url_delay_ms": N      wait before announcing the address
//   "exit_after_ms": N     exit on its own after N ms, with "exit_status" (default 1)
//   "ignore_sigterm": bool keep running after SIGTERM (the parent's death still ends it)
//   "shutdown_ms": N       a graceful shutdown takes N ms after SIGTERM; read at start, it also
//                          unties this process from its parent's life, so it may outlive it
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "config/service/environment_keys.h"
#include "standins/cloudflared/cloudflared_command.h"
#include "standins/cloudflared/cloudflared_version.h"
#include "standins/common/standin_state.h"

namespace {

using tessel::base::Json;
using Clock = std::chrono::steady_clock;
using namespace tessel::standins;

Json knobs() { return knobsFor("cloudflared"); }

std::optional<long long> integerKnob(std::string_view name) {
  if (auto value = tessel::base::int64Member(knobs(), name)) return *value;
  return std::nullopt;
}

// Waits for SIGTERM or SIGINT (blocked by the caller) until `deadline`; true when one came.
bool terminationBefore(std::optional<Clock::time_point> deadline) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  while (true) {
    int received;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      timespec wait{static_cast<time_t>(left.count() / 1'000'000'000),
                    static_cast<long>(left.count() % 1'000'000'000)};
      received = ::sigtimedwait(&set, nullptr, &wait);
      if (received < 0 && errno == EAGAIN) return false;
    } else {
      received = ::sigwaitinfo(&set, nullptr);
    }
    if (received > 0) return true;
  }
}

void say(std::string_view text) {
  std::cerr << text;
  std::cerr.flush();
}

int serveUntilTerminated() {
  std::optional<Clock::time_point> exitAt;
  if (auto after = integerKnob("exit_after_ms")) exitAt = Clock::now() + std::chrono::milliseconds(*after);
  while (true) {
    if (!terminationBefore(exitAt)) {
      say("ERR tunnel stopped on its own (stand-in knob)\n");
      return static_cast<int>(integerKnob("exit_status").value_or(1));
    }
    if (tessel::base::boolMember(knobs(), "ignore_sigterm").value_or(false)) {
      say("INF ignoring termination signal (stand-in knob)\n");
      continue;
    }
    say("INF Initiating graceful shutdown due to signal terminated ...\n");
    // Further termination signals (launchd signals the whole process group) do not hurry it.
    if (auto shutdown = integerKnob("shutdown_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(*shutdown));
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A Tunnel that dies leaves no cloudflared behind: the kernel ends this process with its
  // parent. The parent may already be gone before the request took effect, so look once more.
  pid_t parent = ::getppid();
  const bool untied = integerKnob("shutdown_ms").has_value();
  ::prctl(PR_SET_PDEATHSIG, untied ? 0 : SIGKILL);
  if (!untied && ::getppid() != parent) return 0;
  // Outliving the Tunnel, it may write to the pipe the Tunnel no longer reads.
  if (untied) ::signal(SIGPIPE, SIG_IGN);

  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  ::sigprocmask(SIG_BLOCK, &termination, nullptr);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto command = parseCloudflaredCommand(arguments);
  if (!command) {
    say(cloudflaredUsage());
    return 64;
  }
  recordCall("cloudflared", arguments);

  switch (command->mode) {
    case CloudflaredMode::version:
      std::cout << "cloudflared version " << kCloudflaredStandinVersion << " (stand-in)\n";
      return 0;
    case CloudflaredMode::quickTunnel: {
      say("INF Requesting new quick Tunnel on trycloudflare.com...\n");
      if (auto delay = integerKnob("url_delay_ms")) {
        if (terminationBefore(Clock::now() + std::chrono::milliseconds(*delay))) return 0;
      }
      std::string address =
          tessel::base::stringMember(knobs(), "quick_url").value_or(newQuickTunnelAddress());
      say(quickTunnelBanner(address));
      say("INF Forwarding to " + command->target + "\n");
      return serveUntilTerminated();
    }
    case CloudflaredMode::namedTunnel: {
      const std::string name(tessel::config::kTunnelTokenKey);
      const char* token = ::getenv(name.c_str());
      if (token == nullptr || *token == '\0') {
        say("ERR no tunnel token: " + name + " is not set\n");
        return 1;
      }
      say("INF Starting tunnel tunnelID=standin\nINF Registered tunnel connection connIndex=0\n");
      return serveUntilTerminated();
    }
  }
  return 1;
}
