#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/async/thread_pool.h"

namespace tessel::base {

// Runs blocking `fn` and waits for it: returns its value or rethrows the very exception object
// it threw. `fn` runs on an idle worker of `pool`; on a pool's own worker, or when no worker is
// idle, it runs inline on the caller. So no caller ever waits for a job queued behind busy
// workers, and callers that saturate the pool (or wait on each other through it) cannot
// deadlock it. Stopping the caller does not stop `fn`.
template <class Fn>
std::invoke_result_t<Fn&> runAndWait(ThreadPool& pool, Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  // Shared with the job, which may still be leaving the task when the caller has its result.
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
  std::future<Result> result = task->get_future();
  if (ThreadPool::onWorkerThread() || !pool.submitToIdleWorker([task] { (*task)(); })) (*task)();
  return result.get();
}

// runAndWait() on sharedPool().
template <class Fn>
std::invoke_result_t<Fn&> runAndWait(Fn fn) {
  return runAndWait(sharedPool(), std::move(fn));
}

}  // namespace tessel::base
