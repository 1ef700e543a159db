#pragma once

#include <functional>
#include <list>
#include <string>

#include "base/async/executor.h"
#include "base/async/spawn.h"
#include "base/async/task.h"
#include "platform/system_log.h"

namespace tessel::views {

// `operation` awaited for its effect, its result dropped: what a change function returns for an
// operation with a result (say, the model's setBrowserAutomationEnabled).
template <class T>
base::Task<void> discardResult(base::Task<T> operation) {
  co_await std::move(operation);
}

// Where the pages start the models' operations: each is spawned on the main executor and not
// awaited; the runner keeps it alive until it ends (a page may go away meanwhile) and logs a
// failure (one line) instead of losing it. Lives as long as the app's models; main thread only.
class OperationRunner {
 public:
  OperationRunner(base::Executor& executor, platform::SystemLog& log);
  OperationRunner(const OperationRunner&) = delete;
  OperationRunner& operator=(const OperationRunner&) = delete;

  // Spawns `operation`; `then` (when set) runs on the executor after it ends, also after a
  // failure, which is logged first.
  void run(base::Task<void> operation, std::function<void()> then = {});
  // The same for an operation with a result, which is dropped.
  template <class T>
  void run(base::Task<T> operation, std::function<void()> then = {}) {
    run(discardResult(std::move(operation)), std::move(then));
  }

  // The operations started and not yet ended.
  std::size_t running() const;

 private:
  // Drops the handles of ended operations.
  void collect();

  base::Executor& executor_;
  platform::SystemLog& log_;
  std::list<base::SpawnHandle<void>> operations_;
};

}  // namespace tessel::views
