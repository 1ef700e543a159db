/*
 * Checks how the binding bridge gathers model changes into rounds. A change only schedules work;
 * settle() then lets the round run, which calls the sync of each page bound before it. The tests
 * count syncs to cover many changes in one turn, a page destroyed before its round, and a binding
 * made during a round.
 */
#include "views/kit/binding_bridge.h"

#include <gtest/gtest.h>

#include <memory>

#include <QObject>

#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

TEST(BindingBridge, ManyChangesInOneTurnMakeOneSyncPerPage) {
  ViewWorld world;
  QObject first;
  QObject second;
  int firstSyncs = 0;
  int secondSyncs = 0;
  world.bridge().bind(&first, [&] { ++firstSyncs; });
  world.bridge().bind(&second, [&] { ++secondSyncs; });

  // Changes of all three models in one turn.
  world.credentials.setLoading(false);
  world.credentials.setHostConfiguration(config::HostConfiguration{"https://a.example/mcp", "k"});
  world.credentials.toggleAccessKeyVisibility();
  world.actions().setSelectedSection(app::TesselSection::settings);
  world.model().setRecoveringService(true);
  // Setting and clearing in the same turn still adds no second round.
  world.model().setRecoveringService(false);
  // Nothing runs inside the change callbacks themselves.
  EXPECT_EQ(firstSyncs, 0);

  world.settle();
  EXPECT_EQ(firstSyncs, 1);
  EXPECT_EQ(secondSyncs, 1);
  // Rounds are counted per bridge, not per page: two syncs, one round.
  EXPECT_EQ(world.bridge().rounds(), 1u);

  // A later turn's change is a round of its own.
  world.actions().setSelectedSection(app::TesselSection::about);
  world.settle();
  EXPECT_EQ(firstSyncs, 2);
  EXPECT_EQ(secondSyncs, 2);
}

TEST(BindingBridge, APageGoneBeforeTheRoundIsNotSynced) {
  ViewWorld world;
  auto page = std::make_unique<QObject>();
  QObject staying;
  int goneSyncs = 0;
  int stayingSyncs = 0;
  world.bridge().bind(page.get(), [&] { ++goneSyncs; });
  world.bridge().bind(&staying, [&] { ++stayingSyncs; });

  world.model().setRecoveringService(true);
  // The page dies after the change but before the round, so its binding must end with it.
  page.reset();
  world.settle();
  EXPECT_EQ(goneSyncs, 0);
  EXPECT_EQ(stayingSyncs, 1);
}

TEST(BindingBridge, ASyncThatBindsAnotherPageRunsItFromTheNextRound) {
  ViewWorld world;
  QObject page;
  QObject child;
  int childSyncs = 0;
  bool bound = false;
  world.bridge().bind(&page, [&] {
    // The page syncs in both rounds; this guard keeps the child to one binding.
    if (bound) return;
    bound = true;
    world.bridge().bind(&child, [&] { ++childSyncs; });
  });
  world.model().setRecoveringService(true);
  world.settle();
  EXPECT_EQ(childSyncs, 0);
  world.model().setRecoveringService(false);
  world.settle();
  EXPECT_EQ(childSyncs, 1);
}

}  // namespace
}  // namespace tessel::views
