#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "app/model/observers.h"
#include "config/host_configuration.h"

namespace tessel::app {

// The published fields of ConnectionCredentialsState, named to its observers.
enum class ConnectionCredentialsField {
  isLoading,
  hostConfiguration,
  connectionStatus,
  isAccessKeyVisible
};

void PrintTo(ConnectionCredentialsField field, std::ostream* out);

// What the connection pages show of the public endpoint and the access key: the key stays masked
// until the user reveals it, while copying always gives the real key. One instance per app,
// handed to every page; main thread only. Observers are called after every assignment to a
// published field, also when the value did not change.
class ConnectionCredentialsState {
 public:
  // True while the connection state is being read; true at start.
  bool isLoading() const { return isLoading_; }
  // The endpoint and key to show; none when the app has no host configuration.
  const std::optional<config::HostConfiguration>& hostConfiguration() const {
    return hostConfiguration_;
  }
  // Whether the public endpoint answered, as the current connection state says; none when no
  // connection state is known.
  std::optional<config::KestrelConnectionStatus> connectionStatus() const {
    return connectionStatus_;
  }
  // The key is shown in clear. Only the toggle changes it: a revealed key stays revealed for the
  // next host configuration.
  bool isAccessKeyVisible() const { return isAccessKeyVisible_; }

  void setLoading(bool loading);
  void setHostConfiguration(std::optional<config::HostConfiguration> configuration);
  void setConnectionStatus(std::optional<config::KestrelConnectionStatus> status);

  // The text of the key field: empty without a host configuration, the key while it is visible,
  // otherwise 18 bullets (U+2022) whatever the key's length.
  std::string displayedAccessKey() const;
  // The endpoint for the pasteboard; none without a host configuration.
  std::optional<std::string> publicEndpointForCopy() const;
  // The whole key for the pasteboard, masked or not; none without a host configuration.
  std::optional<std::string> accessKeyForCopy() const;
  // Reveals or masks the key; does nothing without a host configuration.
  void toggleAccessKeyVisibility();

  // Registers `callback` until the returned Subscription is dropped.
  [[nodiscard]] Subscription subscribe(Observers<ConnectionCredentialsField>::Callback callback) {
    return observers_.subscribe(std::move(callback));
  }

 private:
  bool isLoading_ = true;
  std::optional<config::HostConfiguration> hostConfiguration_;
  std::optional<config::KestrelConnectionStatus> connectionStatus_;
  bool isAccessKeyVisible_ = false;
  Observers<ConnectionCredentialsField> observers_;
};

}  // namespace tessel::app
