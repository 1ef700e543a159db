/*
 * Turns termination signals into values that ordinary code can wait for, by blocking them and
 * reading them from a descriptor. wait() alternates between take(), which never blocks, and
 * poll(), which sleeps until the descriptor is readable or the time is up.
 */
#include "standins/kestrel/termination_signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessel::standins {

TerminationSignals::TerminationSignals(bool withChildExits) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (withChildExits) sigaddset(&set, SIGCHLD);
  // Blocking is what leaves the signals pending for the descriptor; unblocked, SIGTERM would end
  // the process by its default action.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "sigprocmask");
  }
  descriptor_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!descriptor_) throw std::system_error(errno, std::generic_category(), "signalfd");
}

std::optional<int> TerminationSignals::take() {
  signalfd_siginfo info{};
  ssize_t count = ::read(descriptor_.get(), &info, sizeof info);
  if (count != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

std::optional<int> TerminationSignals::wait(std::optional<std::chrono::milliseconds> timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  while (true) {
    // Looked at before the time is checked, so even a zero timeout returns a signal that is
    // already pending.
    if (auto signal = take()) return signal;
    int waitMs = -1;
    if (timeout) {
      // Recomputed from the fixed deadline on each round, so an interrupted poll does not extend
      // the wait. Less than a whole millisecond left counts as none.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      waitMs = static_cast<int>(left.count());
    }
    pollfd entry{descriptor_.get(), POLLIN, 0};
    if (::poll(&entry, 1, waitMs) < 0 && errno != EINTR) {
      throw std::system_error(errno, std::generic_category(), "poll");
    }
  }
}

void unblockAllSignals() {
  // An ignored signal stays ignored across exec, as does the blocked mask, so both must be reset
  // for the new program.
  for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGPIPE}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tessel::standins
