#include "launchers/service-launcher/target_signature.h"

#include "launchers/service-launcher/service_launcher.h"
#include "platform/code_requirement.h"
#include "platform/code_signing.h"

namespace tessel::service_launcher {

bool valid_target_signature(int fd) {
  // Whatever goes wrong, the answer is no: the launcher has one way to fail.
  try {
    return platform::LinuxCodeSigning().isValid(fd, platform::parseRequirement(requirementText));
  } catch (...) {
    return false;
  }
}

}  // namespace tessel::service_launcher
