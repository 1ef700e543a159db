/*
 * Moves SIGTERM and SIGINT out of signal context: the handler only writes a byte to a pipe, and a
 * notifier on the read end runs the callback from the event loop.
 */
#include "app/shell/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tessel::app {
namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  // The interrupted code may be about to read errno, so write() must not change it.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> terminate)
    : terminate_(std::move(terminate)) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
    char bytes[16];
    // Empties the pipe, so signals that pile up before the loop turns give one call.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    terminate_();
  });
  handle(SIGTERM, onSignal);
  handle(SIGINT, onSignal);
}

TerminationSignals::~TerminationSignals() {
  // Default handling returns first, so onSignal no longer runs once the pipe closes.
  handle(SIGTERM, SIG_DFL);
  handle(SIGINT, SIG_DFL);
  notifier_.reset();
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace tessel::app
