#pragma once

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/executor.h"
#include "base/async/task.h"

namespace tessel::base {

// A one-shot hand-off: Tasks awaiting wait() suspend until open(value) or fail(error), then each
// is resumed on its own executor (posted, never inline) with a copy of the value or the error
// rethrown. Waiting on a gate already opened does not suspend. open() and fail() may be called
// from any thread; a Task abandoned while waiting simply leaves the gate's list.
template <class T = void>
class Gate {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  struct Waiter {
    std::coroutine_handle<> handle;
    Executor* executor = nullptr;
    // Touched only on the waiter's executor thread.
    bool abandoned = false;
  };

  // Outlives the Gate for as long as an awaiter still refers to it.
  struct Shared {
    std::mutex mutex;
    bool settled = false;
    std::optional<Value> value;
    std::exception_ptr error;
    std::vector<std::shared_ptr<Waiter>> waiters;
  };

 public:
  class Awaiter {
   public:
    explicit Awaiter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Awaiter(Awaiter&&) noexcept = default;
    Awaiter& operator=(Awaiter&&) = delete;
    ~Awaiter() {
      if (!waiter_) return;
      waiter_->abandoned = true;
      std::lock_guard lock(shared_->mutex);
      std::erase(shared_->waiters, waiter_);
    }

    bool await_ready() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->settled;
    }

    template <detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> handle) {
      auto waiter = std::make_shared<Waiter>();
      waiter->handle = handle;
      waiter->executor = handle.promise().executor();
      std::lock_guard lock(shared_->mutex);
      // Opened on another thread since await_ready(): carry on without suspending.
      if (shared_->settled) return false;
      shared_->waiters.push_back(waiter);
      waiter_ = std::move(waiter);
      return true;
    }

    T await_resume() const {
      std::lock_guard lock(shared_->mutex);
      if (shared_->error) std::rethrow_exception(shared_->error);
      if constexpr (!std::is_void_v<T>) return *shared_->value;
    }

   private:
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<Waiter> waiter_;
  };

  Gate() : shared_(std::make_shared<Shared>()) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // `T value = co_await gate.wait();`
  Awaiter wait() const { return Awaiter(shared_); }

  // Opens the gate with `value`. Throws std::logic_error when it was already opened or failed.
  void open(Value value)
    requires(!std::is_void_v<T>)
  {
    settle(std::move(value), nullptr);
  }

  // Opens the gate. Throws std::logic_error when it was already opened or failed.
  void open()
    requires std::is_void_v<T>
  {
    settle(Value{}, nullptr);
  }

  // Fails the gate: every waiter gets `error` rethrown. Throws std::logic_error when it was
  // already opened or failed, std::invalid_argument for a null `error`.
  void fail(std::exception_ptr error) {
    if (!error) throw std::invalid_argument("a gate fails with an exception");
    settle(std::nullopt, std::move(error));
  }

  // Whether open() or fail() has been called.
  bool isOpen() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->settled;
  }

 private:
  void settle(std::optional<Value> value, std::exception_ptr error) {
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->settled) throw std::logic_error("the gate is already open");
      shared_->settled = true;
      shared_->value = std::move(value);
      shared_->error = std::move(error);
      waiters.swap(shared_->waiters);
    }
    for (const std::shared_ptr<Waiter>& waiter : waiters) {
      waiter->executor->post([waiter] {
        if (!waiter->abandoned) waiter->handle.resume();
      });
    }
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace tessel::base
