#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::standins::edge {

// How the public edge was asked to run.
struct EdgeOptions {
  // PEM certificate chain and private key of the edge's TLS server.
  std::filesystem::path certificate;
  std::filesystem::path key;
  // The loopback port to listen on; 0 lets the system pick one.
  int port = 0;

  bool operator==(const EdgeOptions&) const = default;
};

inline constexpr std::string_view kPublicEdgeUsage =
    "usage: public-edge --certificate <pem> --key <pem> [--port <1-65535>]\n";

// The options of `arguments` (argv without the program); none for anything else: an unknown or
// repeated flag, a missing value or a missing certificate or key.
std::optional<EdgeOptions> parseEdgeCommand(const std::vector<std::string>& arguments);

}  // namespace tessel::standins::edge
