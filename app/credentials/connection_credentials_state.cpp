/*
 * Holds the loading flag, host configuration, connection status and key visibility for a
 * credentials display. Every change is stored before observers are notified with the field
 * concerned, so an observer that reads back finds the new value. The key to display may be masked,
 * while the copy functions return the stored values.
 */
#include "app/credentials/connection_credentials_state.h"

#include <utility>

namespace tessel::app {
namespace {

// The mask tells nothing about the key, its length included.
constexpr int kMaskLength = 18;
// One character but three bytes in UTF-8, hence a string and not a char; the full mask of 18 takes
// 54 bytes.
constexpr const char* kBullet = "\u2022";

}  // namespace

void PrintTo(ConnectionCredentialsField field, std::ostream* out) {
  switch (field) {
    case ConnectionCredentialsField::isLoading:
      *out << "isLoading";
      return;
    case ConnectionCredentialsField::hostConfiguration:
      *out << "hostConfiguration";
      return;
    case ConnectionCredentialsField::connectionStatus:
      *out << "connectionStatus";
      return;
    case ConnectionCredentialsField::isAccessKeyVisible:
      *out << "isAccessKeyVisible";
      return;
  }
}

// Notifies even when the value is the same as before, as do the two setters below.
void ConnectionCredentialsState::setLoading(bool loading) {
  isLoading_ = loading;
  observers_.notify(ConnectionCredentialsField::isLoading);
}

void ConnectionCredentialsState::setHostConfiguration(
    std::optional<config::HostConfiguration> configuration) {
  hostConfiguration_ = std::move(configuration);
  observers_.notify(ConnectionCredentialsField::hostConfiguration);
}

void ConnectionCredentialsState::setConnectionStatus(
    std::optional<config::KestrelConnectionStatus> status) {
  connectionStatus_ = status;
  observers_.notify(ConnectionCredentialsField::connectionStatus);
}

// Without a configuration the result is empty and not a mask, so no key is suggested where there
// is none.
std::string ConnectionCredentialsState::displayedAccessKey() const {
  if (!hostConfiguration_) return {};
  if (isAccessKeyVisible_) return hostConfiguration_->accessKey;
  std::string mask;
  for (int i = 0; i < kMaskLength; ++i) mask += kBullet;
  return mask;
}

std::optional<std::string> ConnectionCredentialsState::publicEndpointForCopy() const {
  if (!hostConfiguration_) return std::nullopt;
  return hostConfiguration_->publicEndpoint;
}

// Returns the key itself even while the mask is displayed, so copying does not require revealing
// it.
std::optional<std::string> ConnectionCredentialsState::accessKeyForCopy() const {
  if (!hostConfiguration_) return std::nullopt;
  return hostConfiguration_->accessKey;
}

void ConnectionCredentialsState::toggleAccessKeyVisibility() {
  // Without a configuration there is no key to reveal, so the flag stays as it is and no observer
  // is told.
  if (!hostConfiguration_) return;
  isAccessKeyVisible_ = !isAccessKeyVisible_;
  observers_.notify(ConnectionCredentialsField::isAccessKeyVisible);
}

}  // namespace tessel::app
