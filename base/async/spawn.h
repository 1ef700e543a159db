#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/async/executor.h"
#include "base/async/task.h"
#include "base/cancellation.h"

namespace tessel::base {

template <class T>
class SpawnHandle;

namespace detail {

template <class T>
using StoredResult = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// Shared by a SpawnHandle and the posted start of its Task; the handle is the only owner.
template <class T>
struct SpawnState {
  explicit SpawnState(Executor& executor) : executor(executor) {}

  Executor& executor;
  std::stop_source stopSource;
  bool done = false;
  bool resultRead = false;
  std::optional<StoredResult<T>> value;
  std::exception_ptr error;
  // Declared last so its frame goes first, while the rest is still whole.
  Task<void> root;
};

// The root coroutine of a spawn: runs the Task and records how it ended.
template <class T>
Task<void> runSpawned(Task<T> task, SpawnState<T>* state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      state->value.emplace();
    } else {
      T value = co_await std::move(task);
      state->value.emplace(std::move(value));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
}

bool isCancellation(const std::exception_ptr& error);

}  // namespace detail

// Owns a spawned Task. Dropping the handle of an unfinished Task destroys its frame (the Task
// is abandoned where it is suspended); dropping the handle of a Task that failed without its
// result having been read hands the failure to the executor's unhandledException() (a
// CancellationError excepted: it is how a cancelled Task is expected to end). Used on the
// executor's thread, except cancel(), which any thread may call. Never dropped from inside its
// own Task; the executor outlives it.
template <class T>
class SpawnHandle {
 public:
  SpawnHandle(SpawnHandle&&) noexcept = default;
  SpawnHandle& operator=(SpawnHandle&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~SpawnHandle() { release(); }

  // Requests stop on the Task's stop token (what currentStopToken() and sleepFor(d) read).
  void cancel() noexcept { state_->stopSource.request_stop(); }

  // The token cancel() stops.
  std::stop_token stopToken() const noexcept { return state_->stopSource.get_token(); }

  // Whether the Task has finished, with a value or an exception.
  bool done() const noexcept { return state_->done; }

  // The Task's value, or its exception rethrown. Throws std::logic_error before done().
  std::add_lvalue_reference_t<T> result() {
    if (!state_->done) throw std::logic_error("the spawned task has not finished");
    state_->resultRead = true;
    if (state_->error) std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>) return *state_->value;
  }

 private:
  template <class U>
  friend SpawnHandle<U> spawn(Executor& executor, Task<U> task);

  explicit SpawnHandle(std::shared_ptr<detail::SpawnState<T>> state) : state_(std::move(state)) {}

  void release() noexcept {
    if (!state_) return;
    if (state_->done && state_->error && !state_->resultRead &&
        !detail::isCancellation(state_->error)) {
      state_->executor.unhandledException(state_->error);
    }
    state_.reset();
  }

  std::shared_ptr<detail::SpawnState<T>> state_;
};

// Starts `task` on `executor`: the start is posted, never run inline. The Task and whatever it
// awaits run on the executor and read the handle's stop token.
template <class T>
SpawnHandle<T> spawn(Executor& executor, Task<T> task) {
  auto state = std::make_shared<detail::SpawnState<T>>(executor);
  state->root = detail::runSpawned(std::move(task), state.get());
  detail::TaskAccess::handle(state->root)
      .promise()
      .setContext(&executor, state->stopSource.get_token());
  executor.post([weak = std::weak_ptr(state)] {
    // A handle dropped before the start leaves nothing to run.
    if (std::shared_ptr<detail::SpawnState<T>> live = weak.lock()) {
      detail::TaskAccess::handle(live->root).resume();
    }
  });
  return SpawnHandle<T>(std::move(state));
}

}  // namespace tessel::base
