/*
 * Keeps posted work in a mutex-guarded queue that the Qt event loop empties, and lets drain() take
 * over once that loop has ended.
 */
#include "app/shell/qt_main_executor.h"

#include <cstdio>
#include <string>

#include <QMetaObject>
#include <QTimer>

namespace tessel::app {

QtMainExecutor::QtMainExecutor() : timers_(std::make_unique<QObject>()) {}

QtMainExecutor::~QtMainExecutor() { drain(); }

void QtMainExecutor::post(std::function<void()> work) {
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
  // One queued call serves every item posted before it runs.
  if (wasEmpty) {
    QMetaObject::invokeMethod(&receiver_, [this] { runQueued(); }, Qt::QueuedConnection);
  }
}

void QtMainExecutor::postAt(base::SteadyTime when, std::function<void()> work) {
  // The timer is made on the executor's thread, whichever thread asks.
  auto start = [this, when, work = std::move(work)]() mutable {
    // Rounded up so the timer is not set short: 1.2 ms becomes 2 ms. A time already past is raised
    // to zero at the start call.
    auto delay = std::chrono::ceil<std::chrono::milliseconds>(when - clock_.now());
    auto* timer = new QTimer(timers_.get());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, timer, work = std::move(work)] {
      timer->deleteLater();
      // Posted rather than run here, so due work takes its place behind what is already queued.
      post(work);
    });
    timer->start(std::max<std::chrono::milliseconds>(delay, std::chrono::milliseconds(0)));
  };
  post(std::move(start));
}

void QtMainExecutor::outsideWorkStarted() {
  std::lock_guard lock(mutex_);
  ++outsideWork_;
}

void QtMainExecutor::outsideWorkFinished() {
  {
    std::lock_guard lock(mutex_);
    --outsideWork_;
  }
  changed_.notify_all();
}

void QtMainExecutor::unhandledException(std::exception_ptr error) noexcept {
  std::fprintf(stderr, "Tessel: a task failed unobserved: %s\n",
               base::describeException(error).c_str());
}

void QtMainExecutor::drain(std::chrono::milliseconds timeout) {
  // Deleting the old parent deletes its pending timers. Queued postAt() calls may still make
  // timers under the new one, but drain() runs no event loop to fire them.
  timers_ = std::make_unique<QObject>();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    runQueued();
    std::unique_lock lock(mutex_);
    // Wakes for new work or when the last background job ends; giving up at the deadline ends the
    // drain.
    if (!changed_.wait_until(lock, deadline,
                             [this] { return !queue_.empty() || outsideWork_ == 0; })) {
      return;
    }
    if (queue_.empty() && outsideWork_ == 0) return;
  }
}

std::size_t QtMainExecutor::outsideWorkInFlight() const {
  std::lock_guard lock(mutex_);
  return outsideWork_;
}

void QtMainExecutor::runQueued() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex_);
    // Swapped out so that work runs without the lock and may itself post; such items wait for the
    // next pass.
    ready.swap(queue_);
  }
  for (std::function<void()>& work : ready) work();
}

}  // namespace tessel::app
