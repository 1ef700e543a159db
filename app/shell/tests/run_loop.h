#pragma once

#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace tessel::app::testing {

// Runs the Qt event loop until `done` holds; false when `limit` passes first.
template <class Done>
bool runLoopUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.hasExpired(limit.count())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace tessel::app::testing
