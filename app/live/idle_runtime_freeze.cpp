#include "app/live/idle_runtime_freeze.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/live/file_presence.h"
#include "app/live/update_service_state.h"
#include "base/json.h"
#include "config/deployment_metadata.h"
#include "config/private_files.h"
#include "config/service/loopback_url.h"
#include "config/service/service_configuration.h"
#include "net/local_url_session_http_client.h"
#include "platform/atomic_file.h"
#include "platform/main_bundle.h"
#include "update/update_error.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using update::TesselUpdateError;

constexpr std::chrono::milliseconds kRuntimeStatusTimeout{5000};
constexpr std::uint64_t kRuntimeStatusMaxBytes = 16384;

std::optional<std::string> bundleSourceCommit(const config::AppPaths& paths) {
  try {
    return config::TesselDeploymentMetadata::parse(
               platform::makeBundleAt(paths.appBundle)->infoDictionary())
        .sourceCommit;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

update::DesktopUpdateServiceState currentServiceState(services::ServiceController& service) {
  const config::AppPaths& paths = service.paths;
  services::ServiceProcessIDs pids = service.updateServiceProcessIDs();
  return {.schemaVersion = 1,
          .coreEnabled = service.status().coreRegistered,
          .tunnelEnabled = service.tunnelStatus().registered,
          .productNamespace = paths.productIdentity.productNamespace,
          .sourceCommit = bundleSourceCommit(paths),
          .updateLocked = true,
          .oldCorePID = pids.core,
          .oldTunnelPID = pids.tunnel};
}

// A pending record of this product that no freeze holds, locked again; busy for any other.
update::DesktopUpdateServiceState reusedState(const std::string& bytes,
                                              const config::AppPaths& paths) {
  update::DesktopUpdateServiceState state;
  try {
    state = update::decodeUpdateServiceState(bytes);
  } catch (const std::exception&) {
    throw TesselUpdateError(TesselUpdateError::Kind::busy);
  }
  if (state.schemaVersion != 1 || state.updateLocked.value_or(false) ||
      state.productNamespace != paths.productIdentity.productNamespace) {
    throw TesselUpdateError(TesselUpdateError::Kind::busy);
  }
  state.updateLocked = true;
  return state;
}

// The Core reports itself locked and idle. The key goes only to a loopback address.
bool coreLockedAndIdle(const config::AppPaths& paths, net::HttpClient& client) {
  std::optional<config::ServiceConfiguration> configuration =
      config::ServiceConfiguration::load(paths.configurationFile());
  if (!configuration || !isLoopbackAddress(configuration->healthHost())) return false;
  std::optional<std::string> url =
      config::loopbackURL(configuration->healthHost(), configuration->port, kRuntimeStatusPath);
  if (!url) return false;
  net::HttpRequest request;
  request.url = *url;
  request.headers = {{"Authorization", "Bearer " + configuration->authToken},
                     {"Accept", "application/json"}};
  request.timeout = kRuntimeStatusTimeout;
  request.maxBodyBytes = kRuntimeStatusMaxBytes;
  try {
    net::HttpResponse response = client.data(request);
    if (response.status != 200) return false;
    base::Json status = base::parseJson(response.body);
    return base::boolMember(status, "update_locked") == true &&
           base::boolMember(status, "active_work") == false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool isLoopbackAddress(std::string_view host) {
  std::string text(host);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

IdleRuntimeFreeze::IdleRuntimeFreeze(std::shared_ptr<net::HttpClient> loopback)
    : loopback_(loopback ? std::move(loopback)
                         : std::make_shared<net::LocalURLSessionHTTPClient>()) {}

void IdleRuntimeFreeze::freezeIdleRuntime(services::ServiceController& service,
                                          bool reusePendingJournal) {
  const config::AppPaths& paths = service.paths;
  config::TesselPrivateFiles::createPrivateDirectory(paths.applicationSupportDirectory());
  fs::path file = paths.updateServiceStateFile();
  if (somethingAt(file) && !reusePendingJournal)
    throw TesselUpdateError(TesselUpdateError::Kind::needsAttention);
  std::optional<std::string> before = savedFreezeRecord(file);
  update::DesktopUpdateServiceState state =
      before ? reusedState(*before, paths) : currentServiceState(service);
  update::writeUpdateServiceState(state, file);
  if (!coreLockedAndIdle(paths, *loopback_)) {
    restoreFreezeRecord(file, before);
    throw TesselUpdateError(TesselUpdateError::Kind::busy);
  }
}

}  // namespace tessel::app
