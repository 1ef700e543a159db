#pragma once

// Task<T>: the coroutine type of the app's main thread.
//
// A Task learns where it runs from whoever starts it, never from global or thread-local state:
// spawn() gives the root Task its Executor and the stop token of its handle, and a Task awaited
// by another inherits both from its parent. Awaitables that suspend (background(), sleepFor(),
// Gate) read the executor from the awaiting Task's promise and resume the Task by posting to it,
// so a Task always continues on the executor it was spawned on.
//
// g++ 12 hygiene, for every coroutine: parameters by value (pointers where a caller's object is
// meant), no capturing lambda as a coroutine, co_await only as a statement or as the initialiser
// of a declaration, and no lambda or braced aggregate temporary inside a co_await expression
// (g++ 12 destroys such a temporary twice): name it in a declaration first.

#include <concepts>
#include <coroutine>
#include <exception>
#include <stdexcept>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessel::base {

class Executor;
template <class T = void>
class Task;

namespace detail {

// Resumes whoever awaited the finished Task by symmetric transfer, unless the Task finished
// while its awaiter was still starting it: the awaiter then carries on without suspending.
// (g++ turns symmetric transfer into a tail call only when optimising, so a loop awaiting Tasks
// that finish at once would otherwise nest one stack frame per iteration in a debug build.)
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> finished) noexcept {
    Promise& promise = finished.promise();
    if (promise.continuation() && promise.arrive()) return promise.continuation();
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

// What every Task's promise carries: its executor, its stop token and its awaiting parent.
class PromiseBase {
 public:
  // The executor the Task runs on; null until the Task is spawned or awaited.
  Executor* executor() const noexcept { return executor_; }
  // The stop token of the spawn this Task belongs to.
  const std::stop_token& stopToken() const noexcept { return stopToken_; }
  // Sets where the Task runs and which stop token it reads.
  void setContext(Executor* executor, std::stop_token stopToken) noexcept {
    executor_ = executor;
    stopToken_ = std::move(stopToken);
  }
  // The coroutine resumed when this Task finishes (none for a spawned root).
  std::coroutine_handle<> continuation() const noexcept { return continuation_; }
  void setContinuation(std::coroutine_handle<> continuation) noexcept {
    continuation_ = continuation;
  }
  // Called once by the awaiter after starting the Task and once by the Task when it finishes;
  // true for the second caller. Both run on the executor's thread.
  bool arrive() noexcept { return std::exchange(arrived_, true); }

  // Lazy: the body runs only once the Task is awaited or spawned.
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }

 private:
  Executor* executor_ = nullptr;
  std::stop_token stopToken_;
  std::coroutine_handle<> continuation_;
  bool arrived_ = false;
};

// Awaitables that suspend a coroutine need its executor; only Tasks have one.
template <class Promise>
concept TaskPromise = std::derived_from<Promise, PromiseBase>;

template <class T>
class Promise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  void unhandled_exception() noexcept { result_.template emplace<2>(std::current_exception()); }
  void return_value(T value) { result_.template emplace<1>(std::move(value)); }
  // The returned value, or the exception the body ended with rethrown.
  T takeResult() {
    if (result_.index() == 2) std::rethrow_exception(std::get<2>(result_));
    return std::move(std::get<1>(result_));
  }

 private:
  std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class Promise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void unhandled_exception() noexcept { error_ = std::current_exception(); }
  void return_void() const noexcept {}
  // Rethrows the exception the body ended with, if any.
  void takeResult() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

// Lets spawn() reach the coroutine of a Task without making it public.
struct TaskAccess {
  template <class T>
  static std::coroutine_handle<Promise<T>> handle(const Task<T>& task) noexcept {
    return task.handle_;
  }
};

}  // namespace detail

// A lazy, move-only coroutine producing a T. Nothing runs until it is awaited (`co_await
// std::move(task)` or `co_await makeTask()`) or spawned; an exception leaving the body is
// rethrown at the co_await. Destroying a Task destroys its coroutine frame, also when the
// coroutine is suspended part-way (the frame's locals, awaited child Tasks included, are
// destroyed and their pending wake-ups dropped). Awaited at most once.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  // An empty Task, holding no coroutine.
  Task() noexcept = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  // Starts the Task on the awaiting Task's executor and stop token and resumes the awaiter with
  // its result. Throws std::logic_error for an empty Task.
  auto operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  friend promise_type;
  friend struct detail::TaskAccess;

  struct Awaiter {
    std::coroutine_handle<promise_type> child;

    bool await_ready() const {
      if (!child) throw std::logic_error("awaiting an empty Task");
      return false;
    }
    // Runs the child up to its first suspension; the parent suspends only when the child has
    // not finished by then, and the child's FinalAwaiter resumes it.
    template <detail::TaskPromise ParentPromise>
    bool await_suspend(std::coroutine_handle<ParentPromise> parent) noexcept {
      child.promise().setContext(parent.promise().executor(), parent.promise().stopToken());
      child.promise().setContinuation(parent);
      child.resume();
      return !child.promise().arrive();
    }
    T await_resume() { return child.promise().takeResult(); }
  };

  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}

  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Reads a promise's context without suspending.
struct CurrentExecutorAwaiter {
  Executor* executor = nullptr;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> self) noexcept {
    executor = self.promise().executor();
    return false;
  }
  Executor& await_resume() const noexcept { return *executor; }
};

struct CurrentStopTokenAwaiter {
  std::stop_token token;
  bool await_ready() const noexcept { return false; }
  template <TaskPromise P>
  bool await_suspend(std::coroutine_handle<P> self) noexcept {
    token = self.promise().stopToken();
    return false;
  }
  std::stop_token await_resume() const noexcept { return token; }
};

}  // namespace detail

// `Executor& executor = co_await currentExecutor();` — the executor the Task runs on. Never
// suspends.
inline detail::CurrentExecutorAwaiter currentExecutor() noexcept { return {}; }

// `std::stop_token stop = co_await currentStopToken();` — stopped when the spawn's handle is
// cancelled. Never suspends.
inline detail::CurrentStopTokenAwaiter currentStopToken() noexcept { return {}; }

}  // namespace tessel::base
