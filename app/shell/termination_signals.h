#pragma once

#include <functional>
#include <memory>

#include <QSocketNotifier>

namespace tessel::app {

// Turns SIGTERM and SIGINT into a call of `terminate` on the main thread, through a pipe the
// signal handler writes to, for as long as it lives. One per process.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::function<void()> terminate);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  std::function<void()> terminate_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tessel::app
