/*
 * Reads the connection state in the background and publishes it to the pages, with loading set for
 * the duration.
 */
#include <exception>
#include <optional>
#include <utility>

#include "app/live/live_system.h"
#include "base/async/background.h"

namespace tessel::app {

base::Task<void> loadConnectionCredentials(HostConfigurationSource current,
                                           ConnectionCredentialsState* state) {
  state->setLoading(true);
  std::optional<config::KestrelHostConfiguration> configuration;
  try {
    std::optional<config::KestrelHostConfiguration> read =
        co_await base::background(std::move(current));
    configuration = std::move(read);
  } catch (const std::exception&) {
    configuration.reset();
  }
  // A failed read and an absent configuration both clear the two fields, so an earlier endpoint
  // and key do not linger.
  if (configuration) {
    state->setHostConfiguration(
        config::HostConfiguration{configuration->publicEndpoint, configuration->accessKey});
    state->setConnectionStatus(configuration->connectionStatus);
  } else {
    state->setHostConfiguration(std::nullopt);
    state->setConnectionStatus(std::nullopt);
  }
  // Comes last, so observers hear that loading ended after both values are in place.
  state->setLoading(false);
}

}  // namespace tessel::app
