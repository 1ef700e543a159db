/*
 * Checks the content widget through a real credential state and bridge: which card is shown, where
 * its guide links lead, and what happens without a deployment record. Each test changes the state,
 * lets the world settle, and then reads the widgets. Cards are fetched again after every switch,
 * because the previous one has been deleted.
 */
#include "views/connection/assistant_connection_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "base/json.h"
#include "views/connection/assistant_connection_card.h"
#include "views/connection/host_configuration_unavailable_card.h"
#include "views/kit/binding_bridge.h"
#include "views/testing/view_world.h"
#include "tessel_build_config.h"

namespace tessel::views {
namespace {

using config::TesselLanguage;
using testing::ViewWorld;
using testing::ViewWorldOptions;

const config::HostConfiguration kConfiguration{"https://relay.tessel.example/mcp", "key-1"};

// The content bound to the world's bridge, as a page binds it.
struct BoundContent {
  // The content keeps a reference to the world's context, so the world must be declared before
  // this object and outlive it.
  explicit BoundContent(ViewWorld& world) : content(world.context()) {
    // The callback captures this object, which therefore has to stay where it was built.
    world.bridge().bind(&content, [this] { content.sync(); });
    content.resize(700, 600);
    content.show();
  }
  AssistantConnectionContent content;
};

std::vector<std::string> linkTargets(const AssistantConnectionGuides& guides) {
  std::vector<std::string> targets;
  // A link without an address gives a readable placeholder, so a failed comparison shows which one
  // is disabled.
  for (const auto& link : guides.links()) targets.push_back(link->url().value_or("(disabled)"));
  return targets;
}

TEST(AssistantConnectionContent, SwitchesCardsAsTheHostConfigurationGoesAndComesBack) {
  ViewWorld world;
  BoundContent bound(world);
  AssistantConnectionContent& content = bound.content;
  // Holds without settle(), because the content syncs in its own constructor.
  EXPECT_EQ(content.shownCard(), ConnectionCard::unavailable);
  ASSERT_NE(content.unavailableCard(), nullptr);
  EXPECT_EQ(content.unavailableCard()->titleLabel()->text(), "Host Configuration");

  world.credentials.setHostConfiguration(kConfiguration);
  world.settle();
  EXPECT_EQ(content.shownCard(), ConnectionCard::connection);
  ASSERT_NE(content.connectionCard(), nullptr);
  // Null shows that the old card was deleted and not merely hidden.
  EXPECT_EQ(content.unavailableCard(), nullptr);
  EXPECT_EQ(content.connectionCard()->titleLabel()->text(), "Connect AI Assistants");
  // Proves that the new card was also filled in the same sync, since a fresh card's rows are
  // empty.
  EXPECT_EQ(content.connectionCard()->fields()->endpointField()->valueBox()->text(),
            QString::fromStdString(kConfiguration.publicEndpoint));

  world.credentials.setHostConfiguration(std::nullopt);
  world.settle();
  EXPECT_EQ(content.shownCard(), ConnectionCard::unavailable);
  EXPECT_EQ(content.connectionCard(), nullptr);
  ASSERT_NE(content.unavailableCard(), nullptr);
  // The card was added while its parent was already on screen, so this checks that it really
  // appears and does not stay hidden.
  EXPECT_TRUE(content.unavailableCard()->isVisible());

  // A new configuration shows its own values at once.
  world.credentials.setHostConfiguration(
      config::HostConfiguration{"https://other.tessel.example/mcp", "key-2"});
  world.settle();
  // The first connection card is gone by now, so these values can only come from a newly built
  // one.
  ASSERT_NE(content.connectionCard(), nullptr);
  EXPECT_EQ(content.connectionCard()->fields()->endpointField()->valueBox()->text(),
            "https://other.tessel.example/mcp");
}

TEST(AssistantConnectionContent, BothCardsOfferTheThreeGuidesInTheAppLanguage) {
  ViewWorld world;
  // Comes before the content is built, because the links take the language at construction.
  world.setLanguage(TesselLanguage::traditionalChinese);
  BoundContent bound(world);
  // The fragment goes last, after the language query, so each expected address is this prefix plus
  // a section name.
  const std::string docs = TESSEL_TEST_SERVER_ORIGIN "/docs.html?lang=zh-Hant#";
  const std::vector<std::string> expected = {docs + "connect-chatgpt", docs + "connect-gemini",
                                             docs + "connect-claude"};
  EXPECT_EQ(linkTargets(*bound.content.unavailableCard()->guides()), expected);

  // The switch builds a second set of links, which must match the first.
  world.credentials.setHostConfiguration(kConfiguration);
  world.settle();
  const AssistantConnectionGuides& guides = *bound.content.connectionCard()->guides();
  EXPECT_EQ(linkTargets(guides), expected);
  // Index 2 is the third link in guide order, the same one the click below opens.
  EXPECT_EQ(guides.links()[2]->objectName(), "claude-connection-guide");
  EXPECT_EQ(guides.links()[2]->text(), "Claude 連線指南");

  QTest::mouseClick(guides.links()[2], Qt::LeftButton);
  EXPECT_EQ(world.platform.openedURLs, std::vector<std::string>{expected[2]});
}

TEST(AssistantConnectionContent, AnUnreadableDeploymentRecordDisablesTheGuides) {
  // An empty info dictionary leaves nothing to read a deployment record from.
  ViewWorld world(ViewWorldOptions{.infoDictionary = base::Json::object()});
  // Counted before the content is built, since the record is read during construction.
  const std::size_t linesBefore = world.log.lines().size();
  BoundContent bound(world);
  const AssistantConnectionGuides& guides = *bound.content.unavailableCard()->guides();
  ASSERT_EQ(guides.links().size(), 3u);
  for (const auto& link : guides.links()) {
    EXPECT_FALSE(link->isEnabled()) << link->objectName().toStdString();
    // A click on a disabled link must do nothing, which the empty list of opened addresses
    // confirms below.
    QTest::mouseClick(link, Qt::LeftButton);
  }
  EXPECT_TRUE(world.platform.openedURLs.empty());
  // One line and not three: the record is read once for the whole set of links.
  EXPECT_EQ(world.log.lines().size(), linesBefore + 1);
}

}  // namespace
}  // namespace tessel::views
