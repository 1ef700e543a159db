// The service controller as the configuration controller reaches it.
#include "services/service_configuration_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/validation_error.h"
#include "platform/process_runner.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

using testing::FakeLaunchdWorld;

// An error type of the test's own, to show it arrives as it was thrown.
struct BodyError : std::exception {
  explicit BodyError(int code) : code(code) {}
  int code;
};

class ServiceConfigurationServicesTest : public ::testing::Test {
 protected:
  FakeLaunchdWorld world;
  std::shared_ptr<ServiceController> controller =
      makeServiceController(world.paths(), world.platform());
  ServiceConfigurationServices services{controller};
};

TEST_F(ServiceConfigurationServicesTest, PathsAreTheControllers) {
  EXPECT_EQ(services.paths(), world.paths());
}

TEST_F(ServiceConfigurationServicesTest, BodiesRunOneAfterAnotherOffTheCallersThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> order;
  std::thread::id ranOn;
  services.withLifecycleTransaction([&](config::ConfigurationServices::LifecycleTransaction&) {
    ranOn = std::this_thread::get_id();
    order.push_back(1);
  });
  // Blocking: the first body has run before the call returned.
  order.push_back(2);
  services.withLifecycleTransaction(
      [&](config::ConfigurationServices::LifecycleTransaction&) { order.push_back(3); });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(ranOn, caller);
}

TEST_F(ServiceConfigurationServicesTest, TheBodysErrorArrivesUnchanged) {
  try {
    services.withLifecycleTransaction(
        [](config::ConfigurationServices::LifecycleTransaction&) { throw BodyError(42); });
    FAIL() << "the error was swallowed";
  } catch (const BodyError& error) {
    EXPECT_EQ(error.code, 42);
  }
  // The coordinator goes on after a failed body.
  bool ran = false;
  services.withLifecycleTransaction(
      [&](config::ConfigurationServices::LifecycleTransaction&) { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(ServiceConfigurationServicesTest, TheTransactionStartsTheCoreInsideTheOperation) {
  // Nothing is installed, so the start gets as far as the missing configuration and its error
  // comes back through the body unchanged.
  try {
    services.withLifecycleTransaction(
        [](config::ConfigurationServices::LifecycleTransaction& transaction) {
          transaction.startWithinLifecycle(false);
        });
    FAIL() << "a start without a configuration passed";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, "Configuration unavailable");
  }
  // No agent was registered on the way.
  EXPECT_EQ(world.agentStatus(world.corePlist()), 0);
}

TEST_F(ServiceConfigurationServicesTest, LaunchdLoadedAsksLaunchctlPrint) {
  EXPECT_FALSE(services.launchdLoaded(world.coreLabel()));
  world.runJob(world.coreLabel(), 4242);
  EXPECT_TRUE(services.launchdLoaded(world.coreLabel()));
  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  EXPECT_FALSE(services.launchdLoaded(world.coreLabel()));
}

TEST_F(ServiceConfigurationServicesTest, BackgroundWorkRunsOnThePoolAndRethrows) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  services.runInBackground([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, caller);
  EXPECT_THROW(services.runInBackground([] { throw BodyError(7); }), BodyError);
}

}  // namespace
}  // namespace tessel::services
