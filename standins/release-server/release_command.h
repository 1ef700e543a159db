#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::standins::release {

// How the release server was asked to run.
struct ReleaseOptions {
  // PEM certificate chain and private key of the TLS server.
  std::filesystem::path certificate;
  std::filesystem::path key;
  // The folder whose files are served.
  std::filesystem::path root;
  // The loopback port to listen on; 0 lets the system pick one.
  int port = 0;

  bool operator==(const ReleaseOptions&) const = default;
};

inline constexpr std::string_view kReleaseServerUsage =
    "usage: release-server --certificate <pem> --key <pem> --root <folder> [--port <1-65535>]\n";

// The options of `arguments` (argv without the program); none for anything else: an unknown or
// repeated flag, a missing value, or a missing certificate, key or root.
std::optional<ReleaseOptions> parseReleaseCommand(const std::vector<std::string>& arguments);

}  // namespace tessel::standins::release
