#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A preset's npm package: the package name and the name of the entry of its "bin" member that
// starts the adapter.
struct ACPNodePackage {
  std::string_view packageName;
  std::string_view binName;

  bool operator==(const ACPNodePackage&) const = default;
};

// What detection looks for on behalf of a preset: one row of the preset table.
struct ACPAdapterSearch {
  // Program names tried in each search folder, in order; none for custom.
  std::vector<std::string_view> executableNames;
  // The npm package tried when no program is found (codex and claude only).
  std::optional<ACPNodePackage> nodePackage;
  // Arguments put after a detected program ("agent", "stdio" for grok).
  std::vector<std::string_view> addedArguments;

  bool operator==(const ACPAdapterSearch&) const = default;
};

// The row of the preset table for `preset`.
const ACPAdapterSearch& adapterSearch(ACPAgentPreset preset);

// What was not found for `preset`, in the user's language (L10n::text, then filled): the
// adapter program and, for codex and claude, its npm package; for custom, the request to enter
// an absolute path.
std::string missingAdapterMessage(ACPAgentPreset preset);

}  // namespace tessel::coding_agents
