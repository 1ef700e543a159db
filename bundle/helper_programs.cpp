/*
 * Lists the helper programs of a bundle as a fixed table, in which only the identifiers built from
 * the identity's namespace vary.
 */
#include "bundle/helper_programs.h"

namespace tessel::bundle {

std::vector<HelperProgram> helperPrograms(const config::DesktopProductIdentity& identity) {
  // With the namespace "app.tessel" the arbiter is signed as "app.tessel.arbiter"; "quirecli" is
  // placed at tool-bin/quirecli.
  return {
      {"kestrel", "app.tessel.core", HelperSource::standins, ""},
      {"cloudflared", "cloudflared", HelperSource::standins, ""},
      {"TesselServiceLauncher", "app.tessel.core", HelperSource::product, ""},
      {"KestrelLoginHelper", "app.tessel.login-helper", HelperSource::product, ""},
      {"TesselPPTXCheck", identity.productNamespace + ".pptx-check", HelperSource::product, ""},
      {"TesselCodingAgent", identity.productNamespace + ".coding-agent", HelperSource::product, ""},
      {"quirecli", "quirecli", HelperSource::standins, "tool-bin"},
      {"kestrel-arbiter", identity.productNamespace + ".arbiter", HelperSource::product, ""},
  };
}

}  // namespace tessel::bundle
