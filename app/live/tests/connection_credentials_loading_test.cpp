/*
 * Checks that loading connection credentials fills the state with the source's configuration and
 * status, and empties both when the source throws or returns none. The fixture's load subscribes
 * to the state, runs the task on a manual executor and collects the loading flag at each change,
 * so a test can check the order of the flags as well as the final values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "app/live/live_system.h"
#include "base/async/manual_executor.h"

namespace tessel::app {
namespace {

using config::KestrelConnectionStatus;
using config::KestrelHostConfiguration;

class ConnectionCredentialsLoadingTest : public ::testing::Test {
 protected:
  void load(HostConfigurationSource source) {
    subscription_ = state_.subscribe([this](ConnectionCredentialsField field) {
      if (field == ConnectionCredentialsField::isLoading) loading_.push_back(state_.isLoading());
    });
    base::runTask(executor_, loadConnectionCredentials(std::move(source), &state_));
  }

  base::ManualExecutor executor_;
  ConnectionCredentialsState state_;
  Subscription subscription_;
  std::vector<bool> loading_;
};

TEST_F(ConnectionCredentialsLoadingTest, AConfigurationIsShownWithItsStatus) {
  load([] {
    return KestrelHostConfiguration{"https://mcp.example/mcp", "key", KestrelConnectionStatus::connected};
  });
  EXPECT_EQ(loading_, (std::vector<bool>{true, false}));
  EXPECT_EQ(state_.hostConfiguration(), (config::HostConfiguration{"https://mcp.example/mcp", "key"}));
  EXPECT_EQ(state_.connectionStatus(), KestrelConnectionStatus::connected);
}

TEST_F(ConnectionCredentialsLoadingTest, NoConfigurationOrAnErrorShowsNothing) {
  // Old values are put in first, so the nullopt checks fail if a load that throws merely leaves
  // the state as it was.
  state_.setHostConfiguration(config::HostConfiguration{"https://old.example/mcp", "old"});
  state_.setConnectionStatus(KestrelConnectionStatus::connected);
  load([]() -> std::optional<KestrelHostConfiguration> {
    throw std::runtime_error("The Tessel Host Configuration is invalid.");
  });
  EXPECT_EQ(state_.hostConfiguration(), std::nullopt);
  EXPECT_EQ(state_.connectionStatus(), std::nullopt);
  EXPECT_FALSE(state_.isLoading());

  // Both values are already empty here, so this load shows that an absent configuration also ends
  // with the loading flag false.
  load([] { return std::optional<KestrelHostConfiguration>(); });
  EXPECT_EQ(state_.hostConfiguration(), std::nullopt);
  EXPECT_FALSE(state_.isLoading());
}

}  // namespace
}  // namespace tessel::app
