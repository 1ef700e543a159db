#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/service/service_configuration.h"

namespace tessel::services {

// The Core's answer to GET /healthz, as the app reads it.
struct HealthPayload {
  // The Core considers itself healthy.
  bool ok = false;
  // The Core's version text, in any form AppVersion::display accepts.
  std::string version;

  bool operator==(const HealthPayload&) const = default;

  // The payload in `body`: a JSON object with the boolean "ok" and the string "version" (other
  // keys ignored); none for anything else.
  static std::optional<HealthPayload> decode(std::string_view body);
};

// Time-out of one health request.
inline constexpr std::chrono::milliseconds kHealthRequestTimeout{2500};
// Pause between two passes of waitForOwnedHealth.
inline constexpr std::chrono::milliseconds kHealthPollInterval{500};

// "http://<healthHost>:<port>/healthz" (an IPv6 host in brackets); none when these components
// form no URL.
std::optional<std::string> healthURL(const config::ServiceConfiguration& configuration);

}  // namespace tessel::services
