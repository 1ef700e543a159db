/*
 * Builds and takes down the objects a page under test needs, and pumps the Qt event loop for the
 * tests. The constructor makes the model, actions, runner, bridge and context in turn, and the
 * destructor releases them in reverse. load goes through run, and run through runUntil, which
 * waits for a condition within a time limit; settle makes a fixed number of passes instead.
 */
#include "views/testing/view_world.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "config/testing/fixture_bundle.h"

namespace tessel::views::testing {
namespace {

using config::testing::FixtureBundle;
using config::testing::FixtureIdentity;

base::Task<app::TesselRuntimePreparation> preparedAtOnce() {
  co_return app::TesselRuntimePreparation::ready;
}

std::unique_ptr<config::testing::TestRuntimeContext> contextWithTables(
    const std::filesystem::path& root) {
  FixtureBundle tables = FixtureBundle::create(root, FixtureIdentity::test);
  return std::make_unique<config::testing::TestRuntimeContext>(
      config::testing::TestRuntimeContextOptions{.bundle = tables.mainBundle()});
}

}  // namespace

// Members are initialised in declaration order, so folder_ exists by the time its path is used
// here; it must stay declared before runtime_.
ViewWorld::ViewWorld(ViewWorldOptions options)
    : runtime_(contextWithTables(folder_.path())),
      localization_{options.language},
      bundle_(std::make_unique<platform::FixedMainBundle>(
          std::nullopt,
          options.infoDictionary.value_or(FixtureBundle::deploymentRecord(FixtureIdentity::test)))),
      executor_(std::make_unique<app::QtMainExecutor>()) {
  model_ = std::make_unique<app::TesselSystemViewModel>(fake.record(), localization_, *executor_);
  actions_ = std::make_unique<app::TesselAppActions>(
      *model_, [] { return preparedAtOnce(); }, std::vector<std::chrono::nanoseconds>{});
  operations_ = std::make_unique<OperationRunner>(*executor_, log);
  bridge_ = std::make_unique<BindingBridge>(*model_, credentials, *actions_);
  context_ = std::unique_ptr<ViewContext>(new ViewContext{
      .systemModel = *model_,
      .credentials = credentials,
      .appActions = *actions_,
      .localization = localization_,
      .platform = platform.platform,
      .bundle = *bundle_,
      .log = log,
      .executor = *executor_,
      .bridge = *bridge_,
      .operations = *operations_,
      .permissionFlags = permissionFlags,
  });
}

ViewWorld::~ViewWorld() {
  executor_->drain(std::chrono::seconds(5));
  // What refers to other objects goes before them: the context first, the model last. The executor
  // outlives them all, so the second drain can still run work posted during the teardown.
  context_.reset();
  bridge_.reset();
  operations_.reset();
  actions_.reset();
  model_.reset();
  executor_->drain(std::chrono::seconds(5));
}

bool ViewWorld::load(std::chrono::milliseconds limit) { return run(model_->load(), limit); }

bool ViewWorld::run(base::Task<void> task, std::chrono::milliseconds limit) {
  base::SpawnHandle<void> handle = base::spawn(*executor_, std::move(task));
  const bool finished = runUntil([&handle] { return handle.done(); }, limit);
  if (finished) handle.result();
  return finished;
}

bool ViewWorld::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  // The condition is tested before the clock, so one that already holds gives true even with a
  // zero limit. The clock is read only between passes, so false can come slightly after the limit.
  while (!done()) {
    if (elapsed.hasExpired(limit.count())) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

void ViewWorld::settle() {
  // Posted work may post more (a model change schedules the bridge's round): a few passes.
  for (int pass = 0; pass < 4; ++pass) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace tessel::views::testing
