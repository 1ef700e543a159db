#include "config/service/tunnel_mode.h"

#include <array>
#include <utility>

namespace tessel::config {
namespace {

constexpr std::array<std::pair<TunnelMode, std::string_view>, 3> kRawValues = {{
    {TunnelMode::local, "none"},
    {TunnelMode::quick, "quick"},
    {TunnelMode::named, "named"},
}};

}  // namespace

std::optional<TunnelMode> tunnelModeFromRawValue(std::string_view raw) {
  for (const auto& [mode, word] : kRawValues) {
    if (word == raw) return mode;
  }
  return std::nullopt;
}

std::string_view rawValue(TunnelMode mode) {
  for (const auto& [candidate, word] : kRawValues) {
    if (candidate == mode) return word;
  }
  return {};
}

}  // namespace tessel::config
