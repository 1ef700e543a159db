/*
 * Checks that the runner carries operations to their end without anyone awaiting them, counts
 * those unfinished, and logs a failure instead of passing it on.
 */
#include "views/kit/operation_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "base/async/gate.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

base::Task<void> failing() {
  throw std::runtime_error("the disk is full");
  // This makes the function a coroutine, so the exception is raised inside the task; without it,
  // the call to failing() itself would throw.
  co_return;
}

base::Task<int> heldValue(std::shared_ptr<base::Gate<>> gate, int* finished) {
  co_await gate->wait();
  *finished += 1;
  co_return 7;
}

TEST(OperationRunner, AFailureIsLoggedOnceAndThenStillRuns) {
  ViewWorld world;
  int thens = 0;
  world.operations().run(failing(), [&thens] { ++thens; });
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  EXPECT_EQ(thens, 1);
  ASSERT_EQ(world.log.lines().size(), 1u);
  EXPECT_NE(world.log.lines()[0].find("the disk is full"), std::string::npos);
}

TEST(OperationRunner, AnOperationStartsOnALaterTurnAndRunsToItsEndUnawaited) {
  ViewWorld world;
  auto gate = std::make_shared<base::Gate<>>();
  int finished = 0;
  world.operations().run(heldValue(gate, &finished));
  // The operation counts as running as soon as it is handed over, before its body has started.
  EXPECT_EQ(world.operations().running(), 1u);
  world.settle();
  EXPECT_EQ(finished, 0);
  gate->open();
  ASSERT_TRUE(world.runUntil([&] { return world.operations().running() == 0; }));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(world.log.lines().empty());
}

}  // namespace
}  // namespace tessel::views
