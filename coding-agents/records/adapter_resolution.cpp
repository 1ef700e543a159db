/*
 * Builds the answer for a preset without an adapter by filling one localised text, the
 * missing-adapter message, into another, the frame.
 */
#include "coding-agents/records/adapter_resolution.h"

#include "coding-agents/records/messages.h"
#include "config/format.h"
#include "config/l10n.h"

namespace tessel::coding_agents {

AdapterResolver::~AdapterResolver() = default;

ACPAdapterResolution unavailableResolution(ACPAgentPreset preset) {
  // For grok the English detail reads "Not installed · Could not find grok".
  std::string_view frame =
      preset == ACPAgentPreset::custom ? kAdapterNotConfigured : kAdapterNotInstalled;
  return {
      .available = false,
      .command = {},
      .arguments = {},
      .detail = config::formatMessage(config::L10n::text(frame), {missingAdapterMessage(preset)})};
}

}  // namespace tessel::coding_agents
