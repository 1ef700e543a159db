#pragma once

#include <string_view>

namespace tessel::standins {

// The version the cloudflared stand-in reports, and under which the stand-in Core files it in
// its component store.
inline constexpr std::string_view kCloudflaredStandinVersion = "2025.8.1";

}  // namespace tessel::standins
