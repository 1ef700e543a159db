#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessel::coding_agents {

// The kind of ACP adapter a coding-agent profile runs. Its text form (the raw value) is the case
// name; that is also how a profile stores it.
enum class ACPAgentPreset { codex, claude, grok, custom };

// Every preset, in case order.
std::span<const ACPAgentPreset> allACPAgentPresets();

// The preset whose raw value is exactly `text` ("codex", "claude", "grok", "custom"); none for
// any other text, a different case or surrounding blanks included.
std::optional<ACPAgentPreset> presetFromRawValue(std::string_view text);

// The raw value of `preset`: its case name.
std::string_view rawValue(ACPAgentPreset preset);

// The name the settings messages show for `preset`: "Codex", "Claude", "Grok Build", "Custom".
std::string_view displayName(ACPAgentPreset preset);

// What was not found for `preset`, in the user's language (L10n::text, then filled): the
// adapter program and, for codex and claude, its npm package; for custom, the request to enter
// an absolute path.
std::string missingAdapterMessage(ACPAgentPreset preset);

}  // namespace tessel::coding_agents
