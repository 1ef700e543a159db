#include "services/messages.h"

#include <array>

namespace tessel::services {

std::span<const std::string_view> serviceMessages() {
  static constexpr std::array kMessages = {
      kCannotVerifyCoreListenerOwnership,
  };
  return kMessages;
}

}  // namespace tessel::services
