/*
 * Checks what the connection pages may show and copy of an access key, and when observers are
 * told. The fixture subscribes before each test body runs, so its vector holds that test's
 * notifications in order. The cases cover the start values, masking, a missing configuration, a
 * reveal that outlasts a configuration change, and the end of a subscription.
 */
#include "app/credentials/connection_credentials_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::app {
namespace {

using Field = ConnectionCredentialsField;

const std::string kEighteenBullets =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
    "\u2022\u2022\u2022";

config::HostConfiguration hostWithKey(std::string key) {
  return config::HostConfiguration{"https://mcp.example.test/mcp", std::move(key)};
}

class ConnectionCredentialsStateTest : public ::testing::Test {
 protected:
  ConnectionCredentialsState state;
  std::vector<Field> told;
  // Declared after `told` and so destroyed before it: the callback writes to that vector, which
  // must outlive the subscription.
  Subscription subscription = state.subscribe([this](Field field) { told.push_back(field); });
};

TEST_F(ConnectionCredentialsStateTest, StartsLoadingWithNothingKnown) {
  EXPECT_TRUE(state.isLoading());
  EXPECT_EQ(state.hostConfiguration(), std::nullopt);
  EXPECT_EQ(state.connectionStatus(), std::nullopt);
  EXPECT_FALSE(state.isAccessKeyVisible());
}

TEST_F(ConnectionCredentialsStateTest, MasksEveryKeyWithEighteenBulletsWhileCopyGivesTheWholeKey) {
  // Keys of 64 and of 4 characters give the same mask, so the display does not tell the key's
  // length.
  for (std::string key : {std::string(64, 'k'), std::string("abcd")}) {
    state.setHostConfiguration(hostWithKey(key));
    EXPECT_EQ(state.displayedAccessKey(), kEighteenBullets) << key.size();
    EXPECT_EQ(state.accessKeyForCopy(), key);
    EXPECT_EQ(state.publicEndpointForCopy(), "https://mcp.example.test/mcp");
  }
  // The loop's last key was "abcd", so that is the one revealed.
  state.toggleAccessKeyVisibility();
  EXPECT_EQ(state.displayedAccessKey(), "abcd");
}

TEST_F(ConnectionCredentialsStateTest,
       WithoutAHostConfigurationShowsAndCopiesNothingAndCannotReveal) {
  state.toggleAccessKeyVisibility();
  EXPECT_FALSE(state.isAccessKeyVisible());
  EXPECT_EQ(state.displayedAccessKey(), "");
  EXPECT_EQ(state.publicEndpointForCopy(), std::nullopt);
  EXPECT_EQ(state.accessKeyForCopy(), std::nullopt);
  // A toggle without a configuration assigns nothing, so the observer hears nothing.
  EXPECT_TRUE(told.empty());
}

TEST_F(ConnectionCredentialsStateTest, ARevealedKeyStaysRevealedForTheNextHostConfiguration) {
  state.setHostConfiguration(hostWithKey("first-key"));
  state.toggleAccessKeyVisibility();
  // Clearing the configuration empties the text but leaves the visible flag on, and the second key
  // is then shown in clear at once.
  state.setHostConfiguration(std::nullopt);
  EXPECT_TRUE(state.isAccessKeyVisible());
  EXPECT_EQ(state.displayedAccessKey(), "");
  state.setHostConfiguration(hostWithKey("second-key"));
  EXPECT_EQ(state.displayedAccessKey(), "second-key");
}

TEST_F(ConnectionCredentialsStateTest, TellsEveryObserverOfEachAssignmentEvenOfAnEqualValue) {
  std::vector<Field> second;
  {
    Subscription other = state.subscribe([&](Field field) { second.push_back(field); });
    // Loading is already true at start, so this assigns an equal value and must still be told.
    state.setLoading(true);
    state.setHostConfiguration(hostWithKey("k"));
    state.setHostConfiguration(hostWithKey("k"));
    state.setConnectionStatus(config::KestrelConnectionStatus::connected);
    state.toggleAccessKeyVisibility();
  }
  // The inner scope has dropped the second subscription: `told` gets this sixth entry while
  // `second` keeps five.
  state.setLoading(false);
  EXPECT_EQ(told, (std::vector<Field>{Field::isLoading, Field::hostConfiguration,
                                      Field::hostConfiguration, Field::connectionStatus,
                                      Field::isAccessKeyVisible, Field::isLoading}));
  // A dropped subscription hears nothing more.
  EXPECT_EQ(second, std::vector<Field>(told.begin(), told.end() - 1));
  EXPECT_FALSE(state.isLoading());
  EXPECT_EQ(state.connectionStatus(), config::KestrelConnectionStatus::connected);
}

}  // namespace
}  // namespace tessel::app
