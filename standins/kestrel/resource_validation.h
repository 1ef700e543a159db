#pragma once

#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/verb_result.h"

namespace tessel::standins {

// "tessel-update --validate-resources": exit 0 when the bundle's resources are whole: the
// Info.plist's TesselSourceCommit is 40 lower-case hex digits and it carries a version,
// Contents/Resources/core-skills/manifest.json is a regular file holding a JSON object, and
// Contents/Helpers/kestrel is this regular, executable file. Otherwise exit 1 naming the first
// fault.
VerbResult validateBundledResources(const KestrelContext& context);

}  // namespace tessel::standins
