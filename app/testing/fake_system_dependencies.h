#pragma once

#include <string>
#include <vector>

#include "app/model/system_dependencies.h"
#include "base/async/task.h"

namespace tessel::app::testing {

// A dependency record for tests of the system view model, the shell and the views. Every entry of
// record() writes its name to `calls`, in call order, and then runs the entry of the same name in
// `answers`, which starts out answering a neutral value: a stopped service, nothing granted
// (missing from the permission snapshot), no folders, no coding-agent preferences, no update
// outcome, false flags, and async entries that finish at once. Tests replace entries of
// `answers` at any time, also after the model was built, and hold async ones open with a
// base::Gate. Neither copyable nor movable: record() refers to it.
class FakeSystemDependencies {
 public:
  FakeSystemDependencies();
  FakeSystemDependencies(const FakeSystemDependencies&) = delete;
  FakeSystemDependencies& operator=(const FakeSystemDependencies&) = delete;

  // The record to hand to the model.
  TesselSystemDependencies record();

  // The calls of the entry `name` in `calls`.
  int count(const std::string& name) const;
  // `calls` without the entries named in `ignored`.
  std::vector<std::string> callsWithout(const std::vector<std::string>& ignored) const;

  TesselSystemDependencies answers;
  std::vector<std::string> calls;
};

// A Task that finishes at once with `value`.
template <class T>
base::Task<T> ready(T value) {
  co_return value;
}

// A Task that finishes at once.
base::Task<void> done();

}  // namespace tessel::app::testing
