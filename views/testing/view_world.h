#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/actions/tessel_app_actions.h"
#include "app/credentials/connection_credentials_state.h"
#include "app/model/permission_card_flags.h"
#include "app/model/system_view_model.h"
#include "app/shell/qt_main_executor.h"
#include "app/testing/fake_system_dependencies.h"
#include "base/async/spawn.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "config/testing/test_runtime_context.h"
#include "config/tessel_localization.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/operation_runner.h"
#include "views/kit/view_context.h"
#include "views/testing/recording_view_platform.h"

namespace tessel::views::testing {

// How a test world starts.
struct ViewWorldOptions {
  // The language of the model's texts and, until setLanguage, of the views'.
  config::TesselLanguage language = config::TesselLanguage::english;
  // The Info dictionary of the context's bundle; none gives a valid deployment record of the
  // test identity.
  std::optional<base::Json> infoDictionary{};
};

// Everything a page is built from, real where it can be: the real TesselSystemViewModel over
// FakeSystemDependencies (whose call log the tests read), a ConnectionCredentialsState, real
// TesselAppActions (a ready preparation, no recovery delays), the Qt main executor, a binding
// bridge and operation runner, a recording ViewPlatform, a FixedMainBundle with the deployment
// record, a capturing log, and a runtime context whose bundle on disk holds the translation
// tables, so texts resolve in every language. Made in a Qt test program (one QApplication); the
// model is not loaded until the test asks.
class ViewWorld {
 public:
  explicit ViewWorld(ViewWorldOptions options = {});
  // Drains the executor while everything is still whole.
  ~ViewWorld();
  ViewWorld(const ViewWorld&) = delete;
  ViewWorld& operator=(const ViewWorld&) = delete;

  // What the pages are built from.
  ViewContext& context() { return *context_; }

  app::testing::FakeSystemDependencies fake;
  app::TesselSystemViewModel& model() { return *model_; }
  app::ConnectionCredentialsState credentials;
  app::TesselAppActions& actions() { return *actions_; }
  RecordingViewPlatform platform;
  platform::CapturingSystemLog log;
  app::QtMainExecutor& executor() { return *executor_; }
  BindingBridge& bridge() { return *bridge_; }
  OperationRunner& operations() { return *operations_; }
  const platform::MainBundle& bundle() const { return *bundle_; }
  // The app's user defaults (in memory) and the permissions cards' flags stored there.
  std::shared_ptr<platform::MemoryUserDefaults> defaults =
      std::make_shared<platform::MemoryUserDefaults>();
  app::PermissionCardFlags permissionFlags{defaults};

  // The language the views' texts are looked up in from now on (the model keeps its own).
  void setLanguage(config::TesselLanguage language) { localization_.language = language; }
  const config::TesselLocalization& localization() const { return localization_; }

  // Runs the model's load() to its end (pumping the event loop); false after `limit`.
  bool load(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Spawns `task` and pumps the event loop until it ends; false after `limit`.
  bool run(base::Task<void> task, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Pumps the event loop until `done` holds; false after `limit`.
  bool runUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Pumps the event loop until the posted work, the bridge's round included, has run.
  void settle();

 private:
  ::tessel::testing::TemporaryFolder folder_;
  std::unique_ptr<config::testing::TestRuntimeContext> runtime_;
  config::TesselLocalization localization_;
  std::unique_ptr<platform::FixedMainBundle> bundle_;
  std::unique_ptr<app::QtMainExecutor> executor_;
  std::unique_ptr<app::TesselSystemViewModel> model_;
  std::unique_ptr<app::TesselAppActions> actions_;
  std::unique_ptr<OperationRunner> operations_;
  std::unique_ptr<BindingBridge> bridge_;
  std::unique_ptr<ViewContext> context_;
};

}  // namespace tessel::views::testing
