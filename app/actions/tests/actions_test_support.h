#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/actions/tessel_app_actions.h"
#include "app/model/tests/model_test_support.h"

namespace tessel::app {

// App actions over a model over FakeSystemDependencies. The preparation and the sleep are
// doubles that write "prepareRuntimeProductSurface" and "sleep" to the fake's calls.
class ActionsTest : public ModelTest {
 protected:
  // Builds the model (if not yet) and the actions; the sleep fails on its `sleepFailsAt`th call
  // (counting from 1; 0: never).
  TesselAppActions& makeActions(TesselRuntimePreparation preparation,
                                std::vector<std::chrono::nanoseconds> delays, int sleepFailsAt = 0) {
    model();
    TesselAppActions::Preparation prepare = [this, preparation] {
      fake.calls.push_back("prepareRuntimeProductSurface");
      return preparationAfter(preparationGate, preparation);
    };
    TesselAppActions::Sleep sleep = [this, sleepFailsAt](std::chrono::nanoseconds delay) {
      fake.calls.push_back("sleep");
      sleepDelays.push_back(delay);
      recoveringWhileSleeping.push_back(model().isRecoveringService());
      return sleepOutcome(static_cast<int>(sleepDelays.size()) == sleepFailsAt);
    };
    actions_ = std::make_unique<TesselAppActions>(model(), std::move(prepare), std::move(delays),
                                                  std::move(sleep));
    return *actions_;
  }
  TesselAppActions& actions() { return *actions_; }

  // Answers the snapshots in turn, repeating the last.
  void answerSnapshots(std::vector<TesselServiceSnapshot> snapshots) {
    auto next = std::make_shared<std::size_t>(0);
    fake.answers.loadServiceSnapshot = [snapshots = std::move(snapshots), next] {
      std::size_t index = std::min((*next)++, snapshots.size() - 1);
      return testing::ready(snapshots[index]);
    };
  }

  // The fake's calls of the entries named in `names`, in order.
  std::vector<std::string> callsOf(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    for (const std::string& call : fake.calls) {
      if (std::find(names.begin(), names.end(), call) != names.end()) kept.push_back(call);
    }
    return kept;
  }

  // When set, the preparation ends only once this gate opens.
  std::shared_ptr<base::Gate<>> preparationGate;
  // The values isRecoveringService is published with from now on, in order.
  std::vector<bool>& recordRecovering() {
    recoveringSubscription_ = model().subscribe([this](TesselSystemField field) {
      if (field == TesselSystemField::isRecoveringService) {
        recovering_.push_back(model().isRecoveringService());
      }
    });
    return recovering_;
  }

  std::vector<std::chrono::nanoseconds> sleepDelays;
  std::vector<bool> recoveringWhileSleeping;

 private:
  static base::Task<TesselRuntimePreparation> preparationAfter(
      std::shared_ptr<base::Gate<>> gate, TesselRuntimePreparation preparation) {
    if (gate) co_await gate->wait();
    co_return preparation;
  }
  static base::Task<void> sleepOutcome(bool fails) {
    if (fails) throw std::runtime_error("sleep interrupted");
    co_return;
  }

  std::unique_ptr<TesselAppActions> actions_;
  std::vector<bool> recovering_;
  Subscription recoveringSubscription_;
};

// The lists one after the other.
inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `count` delays of one second.
inline std::vector<std::chrono::nanoseconds> secondDelays(std::size_t count) {
  return std::vector<std::chrono::nanoseconds>(count, std::chrono::seconds(1));
}

}  // namespace tessel::app
