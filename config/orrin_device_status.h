#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tessel::config {

// Whether the Mac is paired with the relay service, as the Core's device file tells it. The
// device id and token are only checked for presence, never kept.
struct OrrinDeviceStatus {
  // The file exists and holds a complete identity.
  bool isPaired = false;
  // The relay endpoint; empty unless paired.
  std::string endpoint;
  // The node id; empty unless paired.
  std::string nodeID;
  // Why a file that exists cannot be used, in the user's language; absent otherwise.
  std::optional<std::string> errorMessage;

  bool operator==(const OrrinDeviceStatus&) const = default;

  // The state of the device file `deviceFile`: not paired when nothing is there, paired when it
  // holds a JSON object with the non-empty strings "endpoint", "node_id", "device_id" and
  // "device_token" (other members ignored), unreadable with a message otherwise. Never throws
  // and never waits on a named pipe.
  static OrrinDeviceStatus load(const std::filesystem::path& deviceFile);
};

}  // namespace tessel::config
