#include "services/core_health_probe.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/json.h"
#include "config/app_version.h"
#include "config/managed_runtime_error.h"
#include "config/service/loopback_url.h"
#include "platform/main_bundle.h"

namespace tessel::services {
namespace {

// The moment `seconds` after `now`; a time-out too large for the clock is cut to a century, and
// one that is not a number counts as zero.
base::SteadyTime deadlineAfter(base::SteadyTime now, double seconds) {
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  if (!(seconds > 0)) return now;
  auto span = std::chrono::duration<double>(std::min(seconds, kLongest));
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

// The version this app expects of its Core, read from the controller's own bundle rather than
// the process-wide runtime context, so a controller built for another bundle judges by that
// bundle.
std::string expectedCoreVersion(const std::shared_ptr<platform::MainBundle>& bundle) {
  base::Json info = base::Json::object();
  if (bundle) {
    try {
      info = bundle->infoDictionary();
    } catch (const platform::PlistError&) {
      // An unreadable Info.plist knows no version, like a missing one.
    }
  }
  auto identifier = base::stringMember(info, "CFBundleIdentifier");
  if (identifier && identifier->starts_with("app.tessel")) return config::AppVersion::current(info);
  return config::AppVersion::runtime(info);
}

}  // namespace

std::optional<HealthPayload> HealthPayload::decode(std::string_view body) {
  base::Json json;
  try {
    json = base::parseJson(body);
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
  auto ok = base::boolMember(json, "ok");
  auto version = base::stringMember(json, "version");
  if (!ok || !version) return std::nullopt;
  return HealthPayload{*ok, *version};
}

std::optional<std::string> healthURL(const config::ServiceConfiguration& configuration) {
  return config::loopbackURL(configuration.healthHost(), configuration.port, "/healthz");
}

CoreHealthProbe::CoreHealthProbe(const config::AppPaths& paths, const ServicePlatform& platform,
                                 std::shared_ptr<MCPHTTPClient> client, const ServiceAgents& agents,
                                 const Launchctl& launchctl, const CorePortOwnership& ownership)
    : paths_(paths),
      platform_(platform),
      client_(std::move(client)),
      agents_(agents),
      launchctl_(launchctl),
      ownership_(ownership) {}

std::optional<HealthPayload> CoreHealthProbe::fetch(const std::string& url, std::stop_token stop,
                                                    std::chrono::milliseconds timeout) const {
  if (timeout <= std::chrono::milliseconds(0)) return std::nullopt;
  MCPHTTPRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = timeout;
  MCPHTTPResponse response;
  try {
    response = client_->data(request, stop);
  } catch (const base::CancellationError&) {
    throw base::CancellationError();
  } catch (...) {
    // Refused, timed out or otherwise unanswered: the Core is not there yet.
    return std::nullopt;
  }
  if (response.status != 200 || response.url != url) return std::nullopt;
  return HealthPayload::decode(response.body);
}

std::optional<HealthPayload> CoreHealthProbe::waitForOwned(
    const config::ServiceConfiguration& configuration, double timeoutSeconds,
    std::stop_token stop) const {
  auto url = healthURL(configuration);
  if (!url) return std::nullopt;
  base::Clock& clock = *platform_.clock;
  const base::SteadyTime deadline = deadlineAfter(clock.now(), timeoutSeconds);
  // The deadline is tested only before a pass: a pass begun just in time runs to its end.
  while (clock.now() < deadline) {
    if (stop.stop_requested()) throw base::CancellationError();
    CoreListenerOwnership ownership = ownership_.inspect(configuration.port);
    if (ownership == CoreListenerOwnership::foreign) {
      throw config::ManagedRuntimeError::localConnectionInUse(false);
    }
    if (ownership == CoreListenerOwnership::owned) {
      auto payload = fetch(*url, stop);
      if (payload && payload->ok) return payload;
    }
    if (!clock.sleepFor(kHealthPollInterval, stop)) throw base::CancellationError();
  }
  return std::nullopt;
}

bool CoreHealthProbe::waitFor(const config::ServiceConfiguration& configuration,
                              double timeoutSeconds, std::stop_token stop) const {
  try {
    return waitForOwned(configuration, timeoutSeconds, stop).has_value();
  } catch (...) {
    // A foreign listener and a cancellation both mean "not healthy" to this caller.
    return false;
  }
}

bool CoreHealthProbe::coreReadyForCurrentApp(
    const std::optional<config::ServiceConfiguration>& configuration, double timeoutSeconds,
    std::stop_token stop) const {
  try {
    if (agents_.core()->status() != platform::AgentServiceStatus::enabled) return false;
    if (!launchctl_.inspect(agents_.labels().core).isRunning()) return false;
    std::optional<config::ServiceConfiguration> used = configuration;
    if (!used) used = config::ServiceConfiguration::load(paths_.configurationFile());
    if (!used || !healthURL(*used)) return false;
    auto payload = waitForOwned(*used, timeoutSeconds, stop);
    if (!payload) return false;
    return config::AppVersion::display(payload->version) ==
           expectedCoreVersion(platform_.mainBundle);
  } catch (...) {
    // Readiness is a yes-or-no question: a foreign listener, a cancellation or an unreadable
    // bundle all answer no.
    return false;
  }
}

}  // namespace tessel::services
