#include "config/service/tunnel_mode.h"

#include <array>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/environment_keys.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/validation_error.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

constexpr std::array<std::pair<TunnelMode, std::string_view>, 3> kRawValues = {{
    {TunnelMode::local, "none"},
    {TunnelMode::quick, "quick"},
    {TunnelMode::named, "named"},
}};

// `text` lower-cased as far as it matters for the three mode words: ASCII letters, and the
// Kelvin sign, the one letter outside ASCII whose lower case is an ASCII letter ("k").
std::string lowercasedModeWord(std::string_view text) {
  std::string word;
  constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";
  for (std::size_t index = 0; index < text.size();) {
    if (text.substr(index, kKelvinSign.size()) == kKelvinSign) {
      word += 'k';
      index += kKelvinSign.size();
    } else {
      word += text[index++];
    }
  }
  return base::asciiLowercased(word);
}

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

TunnelMode tunnelModeFromEnvironmentText(std::string_view bytes) {
  if (!base::isValidUtf8(bytes)) {
    throw ValidationError(L10n::text(kKestrelConfigurationNotUtf8));
  }
  const std::map<std::string, std::string> values = ManagedEnvironment::parseValues(bytes);
  auto found = values.find(std::string(kTunnelModeKey));
  const std::string word = lowercasedModeWord(
      base::trimBlanksAndLineBreaks(found == values.end() ? std::string() : found->second));
  // Only the three stored words name a mode; "local" itself is not one of them.
  return tunnelModeFromRawValue(word).value_or(TunnelMode::local);
}

TunnelMode readTunnelMode(const std::filesystem::path& file) {
  std::string bytes;
  try {
    bytes = platform::readFile(file, {.maxBytes = kMaximumConfigurationFileSize});
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory ||
        error.code() == std::errc::not_a_directory) {
      return TunnelMode::local;
    }
    throw;
  }
  return tunnelModeFromEnvironmentText(bytes);
}

}  // namespace tessel::config
