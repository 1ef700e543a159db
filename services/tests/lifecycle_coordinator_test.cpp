// The lifecycle coordinator, driven with latches and promises: nothing here sleeps.
#include "services/lifecycle_coordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/product_identity.h"
#include "services/service_controller.h"

namespace tessel::services {
namespace {

using namespace std::chrono_literals;

// Far longer than any of these operations takes; reaching it means the coordinator is stuck.
constexpr auto kStuck = 30s;

template <class Future>
bool isReady(const Future& future, std::chrono::seconds within = kStuck) {
  return future.wait_for(within) == std::future_status::ready;
}

// A gate an operation waits at until the test opens it.
class Gate {
 public:
  void open() { promise_.set_value(); }
  void wait() const { opened_.wait(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> opened_ = promise_.get_future().share();
};

// An ordered record of what operations did, shared across threads.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

std::shared_ptr<ServiceController> makeController() {
  config::AppPaths paths{"/nonexistent/home", "/nonexistent/Tessel Test.app",
                         config::DesktopProductIdentity::test()};
  return makeServiceController(paths, ServicePlatform{});
}

TEST(LifecycleCoordinator, AnIdleCoordinatorStartsAnOperationAtOnce) {
  BackgroundServiceLifecycleCoordinator coordinator;
  std::promise<void> started;
  auto future = coordinator.run([&] {
    started.set_value();
    return 42;
  });
  auto startedFuture = started.get_future();
  ASSERT_TRUE(isReady(startedFuture));
  EXPECT_EQ(future.get(), 42);
}

TEST(LifecycleCoordinator, AFailureReachesOnlyItsOwnSubmitterAndTheChainGoesOn) {
  BackgroundServiceLifecycleCoordinator coordinator;
  Journal journal;
  Gate holdA;
  auto a = coordinator.run([&]() -> int {
    journal.add("A starts");
    holdA.wait();
    journal.add("A fails");
    throw std::runtime_error("A broke");
  });
  auto b = coordinator.run([&] {
    journal.add("B runs");
    return std::string("B");
  });
  auto c = coordinator.run([&] { journal.add("C runs"); });
  holdA.open();

  EXPECT_EQ(b.get(), "B");
  EXPECT_NO_THROW(c.get());
  try {
    a.get();
    FAIL() << "A's error was lost";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "A broke");
  }
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{"A starts", "A fails", "B runs", "C runs"}));
}

TEST(LifecycleCoordinator, ASubmitterWhoseStopIsRequestedStillGetsItsResult) {
  BackgroundServiceLifecycleCoordinator coordinator;
  Gate holdLong;
  std::latch submitted(1);
  std::atomic<bool> ran = false;
  auto longOperation = coordinator.run([&] { holdLong.wait(); });

  std::promise<int> received;
  std::jthread submitter([&](std::stop_token stop) {
    auto future = coordinator.run([&] {
      ran = true;
      return stop.stop_requested() ? 7 : -1;
    });
    submitted.count_down();
    received.set_value(future.get());
  });
  submitted.wait();
  submitter.request_stop();
  holdLong.open();

  auto result = received.get_future();
  ASSERT_TRUE(isReady(result));
  // The operation ran in its turn, after the stop, and its value reached the submitter.
  EXPECT_EQ(result.get(), 7);
  EXPECT_TRUE(ran);
  longOperation.get();
}

// Held by an operation; notes, as the operation lets go of it, whether the operation's future
// was already settled.
struct SettledAtRelease {
  std::shared_future<int> future;
  std::atomic<int>* report = nullptr;
  ~SettledAtRelease() { *report = future.wait_for(0s) == std::future_status::ready; }
};

// A submitter woken by its future may let go of everything at once (the program may even end):
// the worker must have released what the operation held by then, whether it succeeded or threw.
TEST(LifecycleCoordinator, AnOperationIsReleasedBeforeItsFutureIsSettled) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throwing operation" : "returning operation");
    BackgroundServiceLifecycleCoordinator coordinator;
    Gate hold;
    std::atomic<int> settledAtRelease = -1;
    auto held = std::make_shared<SettledAtRelease>();
    SettledAtRelease* probe = held.get();
    probe->report = &settledAtRelease;
    auto future = coordinator
                      .run([&hold, throws, held = std::move(held)]() -> int {
                        hold.wait();
                        if (throws) throw std::runtime_error("failed");
                        return 1;
                      })
                      .share();
    probe->future = future;
    hold.open();

    ASSERT_TRUE(isReady(future));
    EXPECT_EQ(settledAtRelease, 0);
  }
}

TEST(LifecycleCoordinator, ConcurrentSubmissionsNeverOverlapAndKeepEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  BackgroundServiceLifecycleCoordinator coordinator;
  std::atomic<int> running = 0;
  std::atomic<int> overlaps = 0;
  std::mutex orderMutex;
  std::map<int, std::vector<int>> order;
  std::latch go(kThreads);

  std::vector<std::vector<std::future<void>>> futures(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        for (int i = 0; i < kPerThread; ++i) {
          futures[t].push_back(coordinator.run([&, t, i] {
            if (running.fetch_add(1) != 0) ++overlaps;
            {
              std::lock_guard lock(orderMutex);
              order[t].push_back(i);
            }
            running.fetch_sub(1);
          }));
        }
      });
    }
  }
  for (auto& perThread : futures) {
    for (auto& future : perThread) future.get();
  }

  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [thread, indices] : order) {
    std::vector<int> expected(kPerThread);
    for (int i = 0; i < kPerThread; ++i) expected[i] = i;
    EXPECT_EQ(indices, expected) << "thread " << thread;
  }
}

TEST(LifecycleCoordinator, OperationsOfTwoControllersOverlap) {
  auto first = makeController();
  auto second = makeController();
  std::promise<void> firstStarted;
  std::promise<void> secondStarted;
  auto firstSeen = firstStarted.get_future().share();
  auto secondSeen = secondStarted.get_future().share();

  // Each operation waits until the other has started: only overlapping operations both finish.
  auto a = first->withLifecycleTransaction([&](ServiceController::LifecycleTransaction&) {
    firstStarted.set_value();
    return secondSeen.wait_for(kStuck) == std::future_status::ready;
  });
  auto b = second->withLifecycleTransaction([&](ServiceController::LifecycleTransaction&) {
    secondStarted.set_value();
    return firstSeen.wait_for(kStuck) == std::future_status::ready;
  });

  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(LifecycleCoordinator, EachTransactionHoldsItsControllerAndOutlivesTheOwner) {
  auto controller = makeController();
  std::weak_ptr<ServiceController> weak = controller;
  Gate holdFirst;

  auto first = controller->withLifecycleTransaction(
      [&](ServiceController::LifecycleTransaction& transaction) {
        holdFirst.wait();
        return transaction.service.get();
      });
  auto second = controller->withLifecycleTransaction(
      [](ServiceController::LifecycleTransaction& transaction) {
        return transaction.service->paths.productIdentity.productNamespace;
      });
  ServiceController* raw = controller.get();
  controller.reset();
  // The queued transactions keep the controller alive.
  EXPECT_FALSE(weak.expired());
  holdFirst.open();

  EXPECT_EQ(first.get(), raw);
  EXPECT_EQ(second.get(), "app.tessel.test");
}

// Raises its flag when the thread it belongs to ends, after everything else that thread ran.
struct ThreadEndFlag {
  std::atomic<bool>* ended = nullptr;
  ~ThreadEndFlag() {
    if (ended) *ended = true;
  }
};
thread_local ThreadEndFlag threadEnd;

// Polls `condition` until it holds or the coordinator is taken as stuck.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kStuck;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(LifecycleCoordinator, GoingAwayFinishesTheRunningOperationRefusesTheQueuedAndJoins) {
  auto coordinator = std::make_unique<BackgroundServiceLifecycleCoordinator>();
  std::atomic<bool> workerEnded = false;
  std::promise<std::shared_future<int>> queuedHandle;
  std::atomic<bool> queuedRan = false;
  std::latch started(1);

  // The running operation lasts until the queued one has been settled, which only the
  // coordinator's going away does: the refusal comes before the running operation's end.
  auto running = coordinator->run([&] {
    threadEnd.ended = &workerEnded;
    started.count_down();
    std::shared_future<int> queued = queuedHandle.get_future().get();
    return queued.wait_for(kStuck) == std::future_status::ready ? 1 : -1;
  });
  std::shared_future<int> queued = coordinator->run([&] {
    queuedRan = true;
    return 2;
  }).share();
  queuedHandle.set_value(queued);
  started.wait();
  coordinator.reset();

  // The destructor returned only after the worker had ended.
  EXPECT_TRUE(workerEnded);
  ASSERT_TRUE(isReady(running, 0s));
  EXPECT_EQ(running.get(), 1);
  EXPECT_THROW(queued.get(), LifecycleOperationRefused);
  EXPECT_FALSE(queuedRan);
}

// The owner lets go while an operation runs; that operation's end releases the controller, and
// with it the coordinator, on the coordinator's own worker, which cannot join itself.
TEST(LifecycleCoordinator, AControllerReleasedOnItsOwnWorkerEndsCleanly) {
  auto controller = makeController();
  std::weak_ptr<ServiceController> weak = controller;
  std::atomic<bool> workerEnded = false;
  Gate hold;
  auto last = controller->withLifecycleTransaction([&](ServiceController::LifecycleTransaction&) {
    threadEnd.ended = &workerEnded;
    hold.wait();
    return 3;
  });
  controller.reset();
  hold.open();

  EXPECT_EQ(last.get(), 3);
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  EXPECT_TRUE(eventually([&] { return workerEnded.load(); }));
}

TEST(LifecycleCoordinator, ASubmitFromInsideAnOperationThrows) {
  auto controller = makeController();
  auto outer = controller->withLifecycleTransaction(
      [](ServiceController::LifecycleTransaction& transaction) {
        EXPECT_TRUE(transaction.service->lifecycleCoordinator.isWorkerThread());
        try {
          transaction.service->withLifecycleTransaction(
              [](ServiceController::LifecycleTransaction&) { return 0; });
        } catch (const std::logic_error&) {
          return std::string("refused");
        }
        return std::string("accepted");
      });
  ASSERT_TRUE(isReady(outer));
  EXPECT_EQ(outer.get(), "refused");

  // The refusal leaves the coordinator working, and other threads may still submit.
  auto next = controller->withLifecycleTransaction(
      [](ServiceController::LifecycleTransaction&) { return 5; });
  EXPECT_EQ(next.get(), 5);
  EXPECT_FALSE(controller->lifecycleCoordinator.isWorkerThread());
}

TEST(LifecycleCoordinator, AnOperationOfAnotherCoordinatorMaySubmitHere) {
  BackgroundServiceLifecycleCoordinator outer;
  BackgroundServiceLifecycleCoordinator inner;
  auto result = outer.run([&] { return inner.run([] { return 9; }).get(); });
  EXPECT_EQ(result.get(), 9);
}

}  // namespace
}  // namespace tessel::services
