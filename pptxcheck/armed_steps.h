#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {

// The clean-up steps a sequence arms on its way: a small stack, run last armed first on every
// way out, each extending the sequence's failure.
class ArmedSteps {
 public:
  // A step given the failure so far (none on success), which it may extend.
  using Step = std::function<void(std::optional<Error>& failure)>;

  void arm(Step step) { steps_.push_back(std::move(step)); }

  // Runs every armed step, last armed first, and returns the failure they leave.
  std::optional<Error> runAll(std::optional<Error> failure) {
    while (!steps_.empty()) {
      Step step = std::move(steps_.back());
      steps_.pop_back();
      step(failure);
    }
    return failure;
  }

 private:
  std::vector<Step> steps_;
};

}  // namespace tessel::pptxcheck
