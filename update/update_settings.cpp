/*
 * Assembles the production settings from the platform environment, sharing its log and process
 * runner with the update client.
 */
#include "update/update_settings.h"

#include <utility>

#include "net/local_url_session_http_client.h"
#include "update/live_update_services.h"

namespace tessel::update {

UpdateSettings liveUpdateSettings(const platform::Environment& environment,
                                  CodingAgentSeeding seeding) {
  // The seeding callback is moved into the services factory; the empty braces leave download and
  // timings at their declared defaults.
  return {.services = liveUpdateServicesFactory(environment, std::move(seeding)),
          .download = {},
          .tools = environment.toolPaths,
          .log = environment.log,
          .processRunner = environment.processRunner,
          .loopbackHTTP = environment.http
                              ? environment.http
                              : std::make_shared<net::LocalURLSessionHTTPClient>(),
          .timings = {}};
}

}  // namespace tessel::update
