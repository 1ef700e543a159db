/*
 * Runs the update client's freeze on the app's own controller and translates decoding failures
 * into the busy error.
 */
#include "app/live/idle_runtime_freeze.h"

#include <stdexcept>
#include <utility>

#include "base/json.h"
#include "net/local_url_session_http_client.h"
#include "update/live_update_services.h"
#include "update/runtime_freeze.h"
#include "update/update_error.h"

namespace tessel::app {

IdleRuntimeFreeze::IdleRuntimeFreeze(std::shared_ptr<net::HttpClient> loopback) {
  settings_.loopbackHTTP =
      loopback ? std::move(loopback) : std::make_shared<net::LocalURLSessionHTTPClient>();
}

void IdleRuntimeFreeze::freezeIdleRuntime(services::ServiceController& service,
                                          bool reusePendingJournal) {
  // shared_from_this needs a controller that a shared_ptr already owns; without one it throws
  // std::bad_weak_ptr.
  update::LiveUpdateServices services(service.shared_from_this(), nullptr, nullptr);
  try {
    update::freezeIdleRuntime(services, service.paths, reusePendingJournal, settings_);
  } catch (const base::JsonError&) {
    // Only the two decoding exceptions are translated; others reach the caller unchanged.
    throw update::TesselUpdateError(update::TesselUpdateError::Kind::busy);
  } catch (const std::invalid_argument&) {
    throw update::TesselUpdateError(update::TesselUpdateError::Kind::busy);
  }
}

}  // namespace tessel::app
