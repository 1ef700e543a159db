/*
 * Expands the message list into one array, static so the returned span stays valid.
 */
#include "install/messages.h"

namespace tessel::install {

std::span<const std::string_view> installMessages() {
  static constexpr std::string_view kMessages[] = {
      TESSEL_INSTALL_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::install
