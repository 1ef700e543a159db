#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessel::component {

// The states a reading of the store ends in.
inline constexpr std::string_view kStateNotInstalled = "not_installed";
inline constexpr std::string_view kStateBroken = "broken";
inline constexpr std::string_view kStateReady = "ready";

// The one component the store holds.
inline constexpr std::string_view kCloudflared = "cloudflared";

// One reading of the component store.
struct ComponentStatus {
  std::string component{kCloudflared};
  // kStateNotInstalled, kStateBroken or kStateReady.
  std::string state{kStateNotInstalled};
  bool installed = false;
  bool ready = false;
  // The active pointer's version as stored; empty when the pointer could not be read.
  std::string version;
  // versions/<version>/cloudflared under the store's root; empty with the version.
  std::filesystem::path executablePath;
  // The active pointer's SHA-256 as stored.
  std::string sha256;
  // Why the component is broken; empty otherwise.
  std::string detail;

  bool operator==(const ComponentStatus&) const = default;
};

}  // namespace tessel::component
