#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tessel::app {

// Keeps one callback registered for as long as it lives; dropping it unsubscribes. It may outlive
// what it observes.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ~Subscription() { reset(); }

  // Unsubscribes now.
  void reset() {
    if (cancel_) std::exchange(cancel_, {})();
  }

 private:
  std::function<void()> cancel_;
};

// The callbacks of an observable value, each told which field was assigned. Main thread only.
template <class Field>
class Observers {
 public:
  using Callback = std::function<void(Field)>;

  Observers() : callbacks_(std::make_shared<Callbacks>()) {}

  // Registers `callback` until the returned Subscription is dropped.
  [[nodiscard]] Subscription subscribe(Callback callback) {
    std::uint64_t id = callbacks_->nextID++;
    callbacks_->byID.emplace(id, std::move(callback));
    return Subscription([weak = std::weak_ptr(callbacks_), id] {
      if (std::shared_ptr<Callbacks> callbacks = weak.lock()) callbacks->byID.erase(id);
    });
  }

  // Calls every callback registered now, in order of subscription; a callback may subscribe or
  // unsubscribe meanwhile.
  void notify(Field field) const {
    std::vector<Callback> current;
    for (const auto& [id, callback] : callbacks_->byID) current.push_back(callback);
    for (const Callback& callback : current) callback(field);
  }

 private:
  struct Callbacks {
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, Callback> byID;
  };

  std::shared_ptr<Callbacks> callbacks_;
};

}  // namespace tessel::app
