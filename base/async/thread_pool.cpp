#include "base/async/thread_pool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tessel::base {

namespace {

// Set for the life of every pool's worker thread.
thread_local bool isPoolWorker = false;

}  // namespace

ThreadPool::ThreadPool(std::size_t threadCount) {
  const std::size_t count = std::max<std::size_t>(threadCount, 1);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { runWorker(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw std::logic_error("ThreadPool is shutting down");
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool ThreadPool::submitToIdleWorker(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Jobs already queued are taken first: only a worker left over after them is free.
    if (stopping_ || workers_.size() - busy_ <= jobs_.size()) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool ThreadPool::onWorkerThread() { return isPoolWorker; }

void ThreadPool::runWorker() {
  isPoolWorker = true;
  for (bool ranJob = false;; ranJob = true) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (ranJob) --busy_;
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    job();
  }
}

ThreadPool& sharedPool() {
  // Pool jobs hash and draw random bytes. OpenSSL is initialised here, configuration included,
  // before the pool exists: its one-time set-up then never runs on a pool thread (where it leaves
  // thread state that is never freed), and its exit-time cleanup is registered before the pool,
  // so at exit the pool is joined first.
  static ThreadPool pool = (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr), ThreadPool(4));
  return pool;
}

}  // namespace tessel::base
