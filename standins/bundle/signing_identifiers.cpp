/*
 * Maps a bundle program's file name to its signing identifier by exact, case-sensitive comparison;
 * only the app's and the arbiter's identifiers vary with the identity.
 */
#include "standins/bundle/signing_identifiers.h"

namespace tessel::standins {

std::optional<std::string> signingIdentifier(std::string_view programName,
                                             const config::DesktopProductIdentity& identity) {
  const std::string& ns = identity.productNamespace;
  if (programName == "Tessel") return ns;
  if (programName == "kestrel" || programName == "TesselServiceLauncher") {
    return "app.tessel.core";
  }
  if (programName == "kestrel-arbiter") return ns + ".arbiter";
  if (programName == "TesselCodingAgent") return "app.tessel.coding-agent";
  if (programName == "TesselPPTXCheck") return "app.tessel.pptx-check";
  if (programName == "KestrelLoginHelper") return "app.tessel.login-helper";
  // The tunnel client is a third party's program; it carries its own name.
  if (programName == "cloudflared") return "cloudflared";
  // Leaves the decision to the caller: the bundle assembler, for one, turns an empty result into
  // an exception.
  return std::nullopt;
}

}  // namespace tessel::standins
