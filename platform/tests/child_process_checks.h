#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>

namespace tessel::platform {

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True while this process has any child, running or not yet reaped. Reaps nothing.
inline bool hasChildren() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Ignores SIGTERM and blocks it in the calling thread, as an app might; restores both after.
class SigtermIgnoredAndBlocked {
 public:
  SigtermIgnoredAndBlocked() {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previousAction_);
    sigset_t term;
    ::sigemptyset(&term);
    ::sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, &previousMask_);
  }
  ~SigtermIgnoredAndBlocked() {
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    ::sigaction(SIGTERM, &previousAction_, nullptr);
  }
  SigtermIgnoredAndBlocked(const SigtermIgnoredAndBlocked&) = delete;
  SigtermIgnoredAndBlocked& operator=(const SigtermIgnoredAndBlocked&) = delete;

 private:
  struct sigaction previousAction_{};
  sigset_t previousMask_{};
};

}  // namespace tessel::platform
