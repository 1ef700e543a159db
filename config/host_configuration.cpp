/*
 * Names the connection status and prints both configurations with a fixed mask in place of the
 * access key.
 */
#include "config/host_configuration.h"

namespace tessel::config {
namespace {

// The same text whatever the key holds, so the output shows neither its length nor whether it is
// empty.
constexpr const char* kMaskedKey = "<redacted>";

}  // namespace

const char* rawValue(KestrelConnectionStatus status) {
  return status == KestrelConnectionStatus::connected ? "connected" : "unavailable";
}

void PrintTo(const HostConfiguration& configuration, std::ostream* out) {
  *out << "HostConfiguration{publicEndpoint: \"" << configuration.publicEndpoint
       << "\", accessKey: " << kMaskedKey << "}";
}

void PrintTo(const KestrelHostConfiguration& configuration, std::ostream* out) {
  *out << "KestrelHostConfiguration{publicEndpoint: \"" << configuration.publicEndpoint
       << "\", accessKey: " << kMaskedKey
       << ", connectionStatus: " << rawValue(configuration.connectionStatus) << "}";
}

}  // namespace tessel::config
