/*
 * Hands out the message constants as a span over a static array, valid for the whole run; a new
 * constant has to be added by hand.
 */
#include "coding-agents/messages.h"

#include <array>

namespace tessel::coding_agents {

std::span<const std::string_view> codingAgentMessages() {
  static constexpr std::array kMessages = {
      kCouldNotFindProgramOrPackage, kCouldNotFindProgram,    kEnterAbsoluteAdapterPath,
      kAdapterNotInstalled,          kAdapterNotConfigured,   kAdapterDetected,
      kAdapterDetectedWithNode,      kUnableToEncodeProfiles,
  };
  return kMessages;
}

}  // namespace tessel::coding_agents
