/*
 * Maps each system field to a fixed name through one switch, which the stream printer also uses,
 * so that both give the same text.
 */
#include "app/model/system_field.h"

namespace tessel::app {

// With no default label, a compiler that checks enum switches can point out an enumerator added
// without a case. The results are string literals, valid for the whole run and not to be freed.
const char* rawValue(TesselSystemField field) {
  switch (field) {
    case TesselSystemField::serviceState:
      return "serviceState";
    case TesselSystemField::isServiceEnabled:
      return "isServiceEnabled";
    case TesselSystemField::isLaunchAtLoginEnabled:
      return "isLaunchAtLoginEnabled";
    case TesselSystemField::isBrowserAutomationEnabled:
      return "isBrowserAutomationEnabled";
    case TesselSystemField::isBrowserAutomationAvailable:
      return "isBrowserAutomationAvailable";
    case TesselSystemField::permissions:
      return "permissions";
    case TesselSystemField::appAccessibility:
      return "appAccessibility";
    case TesselSystemField::backgroundAccessibility:
      return "backgroundAccessibility";
    case TesselSystemField::isCheckingPermissions:
      return "isCheckingPermissions";
    case TesselSystemField::accessibilitySetupTarget:
      return "accessibilitySetupTarget";
    case TesselSystemField::fileAccess:
      return "fileAccess";
    case TesselSystemField::selectedFileAccess:
      return "selectedFileAccess";
    case TesselSystemField::isChangingService:
      return "isChangingService";
    case TesselSystemField::isRecoveringService:
      return "isRecoveringService";
    case TesselSystemField::errorMessage:
      return "errorMessage";
    case TesselSystemField::errorSection:
      return "errorSection";
    case TesselSystemField::codingAgentPreferences:
      return "codingAgentPreferences";
    case TesselSystemField::codingAgentStatuses:
      return "codingAgentStatuses";
    case TesselSystemField::showsConnectionRefreshGuidance:
      return "showsConnectionRefreshGuidance";
    case TesselSystemField::updateProgress:
      return "updateProgress";
    case TesselSystemField::updateMessage:
      return "updateMessage";
  }
  // Reached by a value that has no case, such as one cast from an out-of-range integer.
  return "unknown";
}

// GoogleTest finds this signature by argument-dependent lookup, so it has to stay in the enum's
// namespace to name the field in a failed assertion.
void PrintTo(TesselSystemField field, std::ostream* out) { *out << rawValue(field); }

}  // namespace tessel::app
