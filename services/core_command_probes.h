#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_paths.h"
#include "platform/process_runner.h"
#include "services/service_platform.h"

namespace tessel::services {

// What `kestrel service status` prints: only "orrin_connected" is read.
struct DesktopServiceStatusPayload {
  // The Core is connected to the relay service.
  bool orrinConnected = false;

  bool operator==(const DesktopServiceStatusPayload&) const = default;

  // The payload when the whole of `text` is a JSON object with the boolean "orrin_connected";
  // none otherwise.
  static std::optional<DesktopServiceStatusPayload> decode(std::string_view text);
};

// What `kestrel component status|install cloudflared --json` prints.
struct CloudflaredComponentStatus {
  // The Core's name for the state; the app interprets none but its own "broken".
  std::string state;
  bool installed = false;
  // The component can be used; the Tunnel reconciliation decides on this alone.
  bool ready = false;
  std::optional<std::string> version;
  std::optional<std::string> detail;

  bool operator==(const CloudflaredComponentStatus&) const = default;

  // The app's own failure value: state "broken", nothing installed or ready, no version, no
  // detail.
  static CloudflaredComponentStatus broken();

  // The value when the whole of `text` is a JSON object with the string "state" and the
  // booleans "installed" and "ready" ("version" and "detail": a string, or absent or null);
  // none otherwise.
  static std::optional<CloudflaredComponentStatus> decode(std::string_view text);
};

// The four arguments of the relay question: service status --runtime-root <runtimeRoot>.
std::vector<std::string> serviceStatusArguments(const std::filesystem::path& runtimeRoot);

// The six arguments of the component question:
// component status cloudflared --runtime-root <runtimeRoot> --json.
std::vector<std::string> cloudflaredComponentStatusArguments(
    const std::filesystem::path& runtimeRoot);

// The Core's command line (Contents/Helpers/kestrel) asked about its state, each run with the
// runtime folder variables laid over the environment.
class CoreCommandLine {
 public:
  CoreCommandLine(const config::AppPaths& paths, const ServicePlatform& platform);

  // `kestrel service status` within `bound`: whether the Core is connected to the relay; every
  // failure false, and false without a run when the bound is not positive.
  bool fetchOrrinConnected(std::chrono::milliseconds bound) const;
  // fetchOrrinConnected within the platform's coreCommandTimeout.
  bool fetchOrrinConnected() const;
  // `kestrel component status cloudflared --json` within the platform's coreCommandTimeout;
  // every failure the broken value.
  CloudflaredComponentStatus cloudflaredComponentStatus() const;

 private:
  // Runs the Core executable with `arguments`; throws as the runner does (time-out included).
  platform::ProcessExecution run(const std::vector<std::string>& arguments,
                                 std::chrono::milliseconds bound) const;

  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
};

// A readable form for test output.
void PrintTo(const CloudflaredComponentStatus& status, std::ostream* out);

}  // namespace tessel::services
