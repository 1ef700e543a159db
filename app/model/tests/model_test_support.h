#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/model/system_view_model.h"
#include "app/testing/fake_system_dependencies.h"
#include "base/async/gate.h"
#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "base/async/task.h"
#include "config/tessel_localization.h"

namespace tessel::app {

// A model over a FakeSystemDependencies on a ManualExecutor.
class ModelTest : public ::testing::Test {
 protected:
  // Builds the model; answers set before are read at construction.
  TesselSystemViewModel& makeModel() {
    model_ = std::make_unique<TesselSystemViewModel>(fake.record(), localization, executor);
    return *model_;
  }
  TesselSystemViewModel& model() { return model_ ? *model_ : makeModel(); }

  // Spawns an operation and runs the executor until idle; the handle tells whether it finished.
  template <class T>
  base::SpawnHandle<T> start(base::Task<T> operation) {
    base::SpawnHandle<T> handle = base::spawn(executor, std::move(operation));
    executor.runUntilIdle();
    return handle;
  }

  // Runs an operation to its end.
  template <class T>
  T run(base::Task<T> operation) {
    return base::runTask(executor, std::move(operation));
  }

  // Fields named to subscribers, in order, from now on.
  std::vector<TesselSystemField>& recordFields() {
    subscription_ =
        model().subscribe([this](TesselSystemField field) { fields_.push_back(field); });
    return fields_;
  }

  base::ManualExecutor executor;
  testing::FakeSystemDependencies fake;
  // The language the model publishes its texts in.
  config::TesselLocalization localization;

 private:
  std::unique_ptr<TesselSystemViewModel> model_;
  std::vector<TesselSystemField> fields_;
  Subscription subscription_;
};

// A snapshot with `state`, enabled unless stopped.
inline TesselServiceSnapshot snapshotOf(TesselServiceState state, bool conflict = false,
                                        bool canRecoverTunnel = false) {
  return {state, state != TesselServiceState::stopped, conflict, canRecoverTunnel};
}

// An answer for loadServiceSnapshot that is always `snapshot`.
inline std::function<base::Task<TesselServiceSnapshot>()> always(TesselServiceSnapshot snapshot) {
  return [snapshot] { return testing::ready(snapshot); };
}

// A Task that fails with `error`.
template <class Error>
base::Task<void> throwing(Error error) {
  throw error;
  co_return;
}

// An answer for a service entry that fails with `error`.
template <class Error>
std::function<base::Task<void>()> failing(Error error) {
  return [error] { return throwing(error); };
}

// An answer that waits on `gate` and then answers its value.
template <class T>
base::Task<T> waitFor(std::shared_ptr<base::Gate<T>> gate) {
  T value = co_await gate->wait();
  co_return value;
}

inline base::Task<void> waitForOpen(std::shared_ptr<base::Gate<>> gate) { co_await gate->wait(); }

}  // namespace tessel::app
