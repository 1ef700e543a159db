/*
 * Expands the message list into one constant array and returns a view of it.
 */
#include "app/messages.h"

namespace tessel::app {

std::span<const std::string_view> appMessages() {
  static constexpr std::string_view kMessages[] = {TESSEL_APP_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::app
