#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/app_paths.h"
#include "config/service/configuration_services.h"
#include "services/service_controller.h"

namespace tessel::services {

// A ServiceController as the configuration controller reaches it. The controller keeps its own
// names (its `paths` field, its template withLifecycleTransaction), so this small adapter
// carries them over to the configuration's interface.
class ServiceConfigurationServices : public config::ConfigurationServices {
 public:
  explicit ServiceConfigurationServices(std::shared_ptr<ServiceController> service);

  // The controller's paths.
  config::AppPaths paths() const override;
  // One operation of the controller's coordinator; blocks until it has run and rethrows the
  // body's error unchanged. The transaction's startWithinLifecycle is the controller's.
  void withLifecycleTransaction(const std::function<void(LifecycleTransaction&)>& body) override;
  // ServiceController::launchdLoaded.
  bool launchdLoaded(const std::string& label) override;
  // base::runAndWait on the shared pool.
  void runInBackground(const std::function<void()>& work) override;

  // The controller every call goes to.
  const std::shared_ptr<ServiceController> service;
};

}  // namespace tessel::services
