/*
 * Keeps one fault plan per process and answers the hooks from it. install puts a plan in place and
 * restarts both counts. After that, failWriteBeforeReplace and afterReplace advance their own
 * counts and compare them with the plan, while crashPoint looks its action up by name. Plan and
 * counts sit behind one mutex, so hooks reached from several threads count consistently.
 */
#include "internal/faulthooks/fault_hooks.h"

#include <unistd.h>

#include <csignal>
#include <mutex>

#include "base/error.h"
#include "internal/faulthooks/fault_plan.h"
#include "internal/faulthooks/messages.h"

namespace tessel::faulthooks {
namespace {

// The plan of this process and how far the counts have come; shared by every thread.
struct Hooks {
  std::mutex mutex;
  FaultPlan plan;
  int writes = 0;
  int renames = 0;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

std::string injected(std::string_view point) { return std::string(kInjectedFault) + " " + std::string(point); }

// pause returns after a handled signal, so the loop is needed to keep the thread here.
[[noreturn]] void hangForever() {
  for (;;) ::pause();
}

}  // namespace

void install(const FaultPlan& plan) {
  std::lock_guard lock(hooks().mutex);
  hooks().plan = plan;
  hooks().writes = 0;
  hooks().renames = 0;
}

FaultPlan planFromJson(const base::Json& knobs) {
  FaultPlan plan;
  if (auto n = base::int64Member(knobs, "fail_write")) plan.failWrite = static_cast<int>(*n);
  if (auto n = base::int64Member(knobs, "kill_after_rename")) plan.killAfterRename = static_cast<int>(*n);
  if (knobs.is_object() && knobs.contains("time_scale") && knobs["time_scale"].is_number()) {
    plan.timeScale = knobs["time_scale"].get<double>();
  }
  const base::Json points = base::objectMember(knobs, "points").value_or(base::Json::object());
  for (const auto& [point, action] : points.items()) {
    // An unknown action matches none of the three comparisons, so its point gets no entry and
    // crashPoint passes it by.
    if (action == "kill") plan.points[point] = FaultAction::kill;
    if (action == "hang") plan.points[point] = FaultAction::hang;
    if (action == "fail") plan.points[point] = FaultAction::fail;
  }
  return plan;
}

std::optional<std::string> failWriteBeforeReplace() {
  std::lock_guard lock(hooks().mutex);
  // Counts from 1, so the default failWrite of 0 matches no ordinary count. Equality makes one
  // write fail: with failWrite 2, writes 1 and 3 pass.
  const int write = ++hooks().writes;
  if (write != hooks().plan.failWrite) return std::nullopt;
  return injected(std::string(kAtomicWritePoint) + " " + std::to_string(write));
}

void afterReplace() {
  std::unique_lock lock(hooks().mutex);
  if (++hooks().renames == hooks().plan.killAfterRename) ::raise(SIGKILL);
}

void crashPoint(std::string_view point) {
  std::unique_lock lock(hooks().mutex);
  const auto found = hooks().plan.points.find(std::string(point));
  if (found == hooks().plan.points.end()) return;
  const FaultAction action = found->second;
  // The action is copied and the mutex released first; a thread hanging with it held would block
  // every other hook and install.
  lock.unlock();
  switch (action) {
    case FaultAction::kill:
      ::raise(SIGKILL);
      break;
    case FaultAction::hang:
      hangForever();
    case FaultAction::fail:
      throw base::Error(injected(point));
  }
}

std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration) {
  std::lock_guard lock(hooks().mutex);
  // The product is a floating-point count of nanoseconds, cut back to whole ones: 180 s at 0.01
  // gives 1.8 s.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration * hooks().plan.timeScale);
}

}  // namespace tessel::faulthooks
