#include "services/service_controller.h"

#include "net/local_url_session_http_client.h"
#include "net/mcp_no_redirect_delegate.h"

namespace tessel::services {

namespace {

std::shared_ptr<MCPHTTPClient> clientOrDefault(std::shared_ptr<MCPHTTPClient> client) {
  if (client) return client;
  return std::make_shared<net::LocalURLSessionHTTPClient>(net::MCPNoRedirectDelegate{});
}

}  // namespace

ServiceController::ServiceController(config::AppPaths paths,
                                     std::shared_ptr<MCPHTTPClient> localHTTPClient,
                                     ServicePlatform platform)
    : paths(std::move(paths)),
      localHTTPClient(clientOrDefault(std::move(localHTTPClient))),
      platform(std::move(platform)) {}

config::AgentLabels ServiceController::labels() const {
  return config::AgentLabels::forNamespace(paths.productIdentity.productNamespace);
}

std::string ServiceController::coreLabel() const { return labels().core; }

std::string ServiceController::tunnelLabel() const { return labels().tunnel; }

std::string ServiceController::corePlistName() const { return config::agentPlistName(coreLabel()); }

std::string ServiceController::tunnelPlistName() const {
  return config::agentPlistName(tunnelLabel());
}

std::string ServiceController::launchctlTarget(const std::string& label) const {
  return config::launchctlTarget(platform.uid, label);
}

std::shared_ptr<platform::AgentService> ServiceController::coreAgentService() const {
  return platform.serviceManagement->agent(corePlistName());
}

std::shared_ptr<platform::AgentService> ServiceController::tunnelAgentService() const {
  return platform.serviceManagement->agent(tunnelPlistName());
}

std::shared_ptr<ServiceController> makeServiceController(
    config::AppPaths paths, std::shared_ptr<MCPHTTPClient> localHTTPClient,
    ServicePlatform platform) {
  return std::make_shared<ServiceController>(std::move(paths), std::move(localHTTPClient),
                                             std::move(platform));
}

}  // namespace tessel::services
