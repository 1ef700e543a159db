#pragma once

#include <ostream>
#include <string>

namespace tessel::config {

// Where assistants outside the Mac reach the Core, and the key they present, as the window
// shows it. The access key is a credential: it is never printed or logged.
struct HostConfiguration {
  // The public MCP URL of the Core (https).
  std::string publicEndpoint;
  // The bearer key an assistant presents at that endpoint.
  std::string accessKey;

  bool operator==(const HostConfiguration&) const = default;
};

// Whether the public endpoint answered the hosted-connection integration's keyed probe.
enum class KestrelConnectionStatus { connected, unavailable };

// The host configuration as the hosted-connection integration reports it.
struct KestrelHostConfiguration {
  std::string publicEndpoint;
  std::string accessKey;
  KestrelConnectionStatus connectionStatus = KestrelConnectionStatus::unavailable;

  bool operator==(const KestrelHostConfiguration&) const = default;
};

// "connected" or "unavailable".
const char* rawValue(KestrelConnectionStatus status);

// Test output (GoogleTest finds these): the endpoint in clear, the access key masked.
void PrintTo(const HostConfiguration& configuration, std::ostream* out);
void PrintTo(const KestrelHostConfiguration& configuration, std::ostream* out);

}  // namespace tessel::config
