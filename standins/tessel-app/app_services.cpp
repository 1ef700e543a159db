#include "standins/tessel-app/app_services.h"

#include <unistd.h>

#include <thread>

#include "base/json.h"
#include "config/agent_labels.h"
#include "config/service/loopback_url.h"
#include "config/service/service_configuration.h"
#include "net/local_url_session_http_client.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "services/launchd_process_inspection.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

ServiceUse readServiceUse(const config::AppPaths& paths) {
  auto text = readStateFile(paths.updateServiceStateFile());
  if (!text) return {};
  try {
    base::Json record = base::parseJson(*text);
    return {base::boolMember(record, "core_enabled").value_or(false),
            base::boolMember(record, "tunnel_enabled").value_or(false)};
  } catch (const base::JsonError&) {
    // A record that does not parse gives the same default result as a missing file.
    return {};
  }
}

std::string registrationWord(platform::AgentServiceStatus status) {
  switch (status) {
    case platform::AgentServiceStatus::enabled:
      return "enabled";
    case platform::AgentServiceStatus::requiresApproval:
      return "requires_approval";
    default:
      return "not_registered";
  }
}

std::string registerAgent(platform::ServiceManagement& management, const std::string& label) {
  auto agent = management.agent(config::agentPlistName(label));
  // Registering again also loads a job that was booted out while its registration stayed.
  agent->registerService();
  // Read after registering, so the word tells what the registration led to, such as
  // "requires_approval".
  return registrationWord(agent->status());
}

pid_t launchdPid(const std::string& label) {
  platform::LiveProcessRunner runner;
  try {
    auto run = runner.run(platform::buildToolPaths().launchctl,
                          {"print", config::launchctlTarget(::getuid(), label)}, {}, 10.0);
    auto inspection = services::LaunchdProcessInspection::parse(run.status, run.output);
    return static_cast<pid_t>(inspection.pid);
  } catch (const std::exception&) {
    // A failed run or unreadable output becomes 0, which waitForLaunchdPid takes as "no process
    // yet" and tries again.
    return 0;
  }
}

pid_t waitForLaunchdPid(const std::string& label, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // At the deadline the latest result is returned as it is, so a value that is not positive
    // means the time ran out.
    if (pid_t pid = launchdPid(label); pid > 0 || Clock::now() >= deadline) return pid;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool waitForCoreHealth(const config::AppPaths& paths, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  net::LocalURLSessionHTTPClient client;
  for (;;) {
    // Loaded again in each round, so a configuration that appears or changes during the wait is
    // picked up.
    if (auto configuration = config::ServiceConfiguration::load(paths.configurationFile())) {
      net::HttpRequest request;
      request.url = config::loopbackURL(configuration->healthHost(), configuration->port, "/healthz").value_or("");
      // Limits a single try, so one hanging request does not use up a long wait. A try begun just
      // before the deadline can overrun it by about this much.
      request.timeout = std::chrono::milliseconds(1500);
      try {
        // Another status or an HttpError only means "not healthy yet"; the loop goes on until the
        // deadline.
        if (client.data(request).status == 200) return true;
      } catch (const net::HttpError&) {
      }
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace tessel::standins
