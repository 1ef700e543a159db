/*
 * Expands the service message list into a static array, so the returned span stays valid.
 */
#include "services/messages.h"

namespace tessel::services {

std::span<const std::string_view> serviceMessages() {
  static constexpr std::string_view kMessages[] = {
      TESSEL_SERVICE_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::services
