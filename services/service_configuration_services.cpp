#include "services/service_configuration_services.h"

#include <utility>

#include "base/async/run_and_wait.h"

namespace tessel::services {

namespace {

// The controller's transaction handed to a configuration body for the length of the body.
class ConfigurationTransaction : public config::ConfigurationServices::LifecycleTransaction {
 public:
  explicit ConfigurationTransaction(ServiceController::LifecycleTransaction& transaction)
      : transaction_(transaction) {}

  void startWithinLifecycle(bool forceCoreRestart) override {
    transaction_.service->startWithinLifecycle(forceCoreRestart);
  }

 private:
  ServiceController::LifecycleTransaction& transaction_;
};

}  // namespace

ServiceConfigurationServices::ServiceConfigurationServices(
    std::shared_ptr<ServiceController> service)
    : service(std::move(service)) {}

config::AppPaths ServiceConfigurationServices::paths() const { return service->paths; }

void ServiceConfigurationServices::withLifecycleTransaction(
    const std::function<void(LifecycleTransaction&)>& body) {
  // The body is borrowed: get() returns only after the operation has run it.
  service
      ->withLifecycleTransaction([&body](ServiceController::LifecycleTransaction& transaction) {
        ConfigurationTransaction configurationTransaction(transaction);
        body(configurationTransaction);
      })
      .get();
}

bool ServiceConfigurationServices::launchdLoaded(const std::string& label) {
  return service->launchdLoaded(label);
}

void ServiceConfigurationServices::runInBackground(const std::function<void()>& work) {
  base::runAndWait(work);
}

}  // namespace tessel::services
