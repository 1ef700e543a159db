/*
 * Builds an installer runner from a service and optional overrides. The public constructor fills
 * each empty option, then delegates to the private one. That one moves the results into const
 * members, fixed from then on.
 */
#include "install/installer_runner.h"

#include <utility>

#include "base/secure_random.h"
#include "config/browser_support.h"

namespace tessel::install {
namespace {

InstallerOptions withDefaults(InstallerOptions options, const InstallerService& service) {
  const platform::Environment& environment = service.environment();
  if (!options.localMCPHTTPClient) options.localMCPHTTPClient = environment.http;
  if (!options.browserExecutableDetector) {
    // Captures a copy of the home path, so the detector holds no reference into the service.
    options.browserExecutableDetector = [home = service.paths().home]() -> std::optional<std::string> {
      auto found = config::BrowserSupportController::detectExecutable(
          config::BrowserSupportController::isExecutableFile, home);
      if (!found) return std::nullopt;
      return found->string();
    };
  }
  if (!options.randomBytes) options.randomBytes = base::secureRandomBytes;
  if (!options.clock) options.clock = environment.clock;
  if (!options.log) options.log = environment.log;
  // Must follow the log default: the lambda copies options.log here and dereferences that copy
  // when called.
  if (!options.inspectUpdateJournal) {
    options.inspectUpdateJournal = [log = options.log](const config::AppPaths& journalPaths) {
      return update::DesktopUpdateTransactionRecovery::inspect(journalPaths, *log);
    };
  }
  return options;
}

}  // namespace

// `service` must not be null. It is copied, not moved, because withDefaults dereferences it in the
// same argument list.
InstallerRunner::InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options)
    : InstallerRunner(service, withDefaults(std::move(options), *service), 0) {}

// The int only tells the overloads apart. Later initializers use `this->service` because the
// parameter has been moved from.
InstallerRunner::InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options, int)
    : service(std::move(service)),
      paths(this->service->paths()),
      localMCPHTTPClient(std::move(options.localMCPHTTPClient)),
      browserExecutableDetector(std::move(options.browserExecutableDetector)),
      randomBytes(std::move(options.randomBytes)),
      clock(std::move(options.clock)),
      log(std::move(options.log)),
      inspectUpdateJournal(std::move(options.inspectUpdateJournal)),
      processRunner(this->service->environment().processRunner) {}

bool InstallerRunner::isManaged() const { return paths.productIdentity.isTessel(); }

}  // namespace tessel::install
