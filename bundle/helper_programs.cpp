#include "bundle/helper_programs.h"

namespace tessel::bundle {

std::vector<HelperProgram> helperPrograms(const config::DesktopProductIdentity&) {
  return {
      {"kestrel", "app.tessel.core", HelperSource::standins},
      {"cloudflared", "cloudflared", HelperSource::standins},
      {"TesselServiceLauncher", "app.tessel.core", HelperSource::product},
      {"KestrelLoginHelper", "app.tessel.login-helper", HelperSource::product},
  };
}

}  // namespace tessel::bundle
