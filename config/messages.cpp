#include "config/messages.h"

#include <array>

namespace tessel::config {

std::span<const std::string_view> configMessages() {
  static constexpr std::array kMessages = {
      kUnknownVersion,
      kLocalConnectionInUse,
      kLocalConnectionInUseRecoveryFailed,
      kDeviceIdentityFileInvalid,
      kUnableToReadDeviceIdentity,
      // Editable service settings and the configuration controller.
      kServicePortOutOfRange,
      kLogLevelInvalid,
      kBrowserCDPAddressInvalid,
      kBrowserCDPAddressHasCredentialsOrFragment,
      kNoBrowserAndNoExternalCDP,
      kInvalidCodingAgentProfileID,
      kDuplicateCodingAgentProfileID,
      kBuiltInCodingAgentProfileID,
      kCustomCodingAgentProfileIDReserved,
      kCodingAgentUnavailable,
      kEnableOneCodingAgentProfile,
      kDefaultCodingAgentProfileNotEnabled,
      kUnableToReadCodingAgentConfiguration,
      kNoSupportedBrowserDetected,
      kKestrelConfigurationNotUtf8,
      kRestoredPreviousConfiguration,
      kRestoringPreviousConfigurationFailed,
      // The rewriter, kestrel.env's guarded read and atomic write, the tunnel token.
      kConfigurationKeysNotModifiable,
      kConfigurationKeysNotRemovable,
      kConfigurationKeyUpdatedAndRemoved,
      kConfigurationValueBreaksLine,
      kUnableToEncodeKestrelConfiguration,
      kKestrelConfigurationNotRegularFile,
      kKestrelConfigurationForeignOwner,
      kKestrelConfigurationPermissionsTooBroad,
      kUnableToCreateTemporaryKestrelConfiguration,
      kUnableToReplaceKestrelConfiguration,
      kTunnelTokenEmpty,
      kTunnelTokenNotSingleLine,
      kTunnelTokenInvalidLength,
      kTunnelTokenPathNotSecure,
      kUnableToEncodeTunnelToken,
      kTunnelTokenPermissionsUnsafe,
      kTunnelTokenFormatInvalid,
  };
  return kMessages;
}

}  // namespace tessel::config
