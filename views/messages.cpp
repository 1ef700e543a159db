/*
 * Expands the joined message list into an array and hands out a view of it, in the order of the
 * groups in the header.
 */
#include "views/messages.h"

namespace tessel::views {

// The array is static, so the returned span stays valid after the call; a plain local array would
// be gone by then. A message added to one of the joined lists appears here without a change.
std::span<const std::string_view> viewMessages() {
  static constexpr std::string_view kMessages[] = {TESSEL_VIEW_MESSAGES(TESSEL_MESSAGE_LIST_ENTRY)};
  return kMessages;
}

}  // namespace tessel::views
