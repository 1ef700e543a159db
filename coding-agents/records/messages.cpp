/*
 * Expands the shared message list into a static array, so a text added to the macro joins the span
 * too.
 */
#include "coding-agents/records/messages.h"

namespace tessel::coding_agents {

std::span<const std::string_view> codingAgentMessages() {
  static constexpr std::string_view kMessages[] = {
      TESSEL_CODING_AGENT_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::coding_agents
