#include "install/installer_runner.h"

#include <utility>

#include "base/secure_random.h"
#include "config/browser_support.h"
#include "net/local_url_session_http_client.h"

namespace tessel::install {
namespace {

InstallerOptions withDefaults(InstallerOptions options, const config::AppPaths& paths) {
  if (!options.localMCPHTTPClient) {
    options.localMCPHTTPClient = std::make_shared<net::LocalURLSessionHTTPClient>();
  }
  if (!options.browserExecutableDetector) {
    options.browserExecutableDetector = [home = paths.home]() -> std::optional<std::string> {
      auto found = config::BrowserSupportController::detectExecutable(
          config::BrowserSupportController::isExecutableFile, home);
      if (!found) return std::nullopt;
      return found->string();
    };
  }
  if (!options.randomBytes) options.randomBytes = base::secureRandomBytes;
  if (!options.clock) options.clock = std::make_shared<base::SteadyClock>();
  if (!options.log) options.log = std::make_shared<platform::StandardSystemLog>();
  if (!options.inspectUpdateJournal) {
    options.inspectUpdateJournal = [log = options.log](const config::AppPaths& journalPaths) {
      return update::DesktopUpdateTransactionRecovery::inspect(journalPaths, *log);
    };
  }
  if (!options.processRunner) {
    options.processRunner = std::make_shared<platform::LiveProcessRunner>();
  }
  return options;
}

}  // namespace

InstallerRunner::InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options)
    : InstallerRunner(service, withDefaults(std::move(options), service->paths()), 0) {}

InstallerRunner::InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options, int)
    : service(std::move(service)),
      paths(this->service->paths()),
      localMCPHTTPClient(std::move(options.localMCPHTTPClient)),
      browserExecutableDetector(std::move(options.browserExecutableDetector)),
      randomBytes(std::move(options.randomBytes)),
      clock(std::move(options.clock)),
      log(std::move(options.log)),
      inspectUpdateJournal(std::move(options.inspectUpdateJournal)),
      processRunner(std::move(options.processRunner)) {}

bool InstallerRunner::isManaged() const { return paths.productIdentity.isTessel(); }

}  // namespace tessel::install
