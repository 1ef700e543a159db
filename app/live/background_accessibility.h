#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/permissions/tessel_permission.h"
#include "base/async/task.h"
#include "config/app_paths.h"
#include "net/http_client.h"
#include "services/service_controller.h"

namespace tessel::app {

// Asks the Core, through its exec_command tool on the local MCP endpoint, whether the Core
// process holds the accessibility grant.
namespace TesselBackgroundAccessibility {

// The command that reads the Core's trust, and the one that also shows the grant prompt.
inline constexpr std::string_view kTrustCommand =
    "/usr/bin/osascript -l JavaScript -e 'ObjC.import(\"ApplicationServices\"); "
    "$.AXIsProcessTrusted()'";
inline constexpr std::string_view kPromptCommand =
    "/usr/bin/osascript -l JavaScript -e 'ObjC.import(\"ApplicationServices\"); "
    "$.AXIsProcessTrustedWithOptions($({AXTrustedCheckOptionPrompt: true}))'";

// Sends one request and returns the answer; throws when none arrives. Blocking.
using Send = std::function<net::HttpResponse(const net::HttpRequest&)>;

// granted or notGranted as the Core's command answers; unavailable, without a request, for an
// endpoint other than http://127.0.0.1:<42371 or 42372>/mcp (no user, query or fragment) or an
// empty key, and unavailable for any failure or unexpected answer. `send` runs through
// base::background. Never throws.
base::Task<TesselPermissionState> check(std::string endpoint, std::string accessKey,
                                        bool requestPermission, Send send);

// The probe of the Core that kestrel.env of `service`'s paths configures: unavailable without a
// valid configuration or with a host other than 127.0.0.1; the request goes out only once the
// Core's launchd process is proven to own the port, through a client that follows no redirect.
base::Task<TesselPermissionState> probeCore(std::shared_ptr<services::ServiceController> service,
                                            bool requestPermission);

}  // namespace TesselBackgroundAccessibility
}  // namespace tessel::app
