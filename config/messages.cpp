/*
 * Expands the message macro into a static array, so the returned span stays valid.
 */
#include "config/messages.h"

namespace tessel::config {

std::span<const std::string_view> configMessages() {
  static constexpr std::string_view kMessages[] = {
      TESSEL_CONFIG_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::config
