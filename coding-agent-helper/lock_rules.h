#pragma once

#include <string_view>

#include "base/json.h"
#include "coding-agent-helper/registry_origin.h"

namespace tessel::coding_agent_helper {

// Checks that npm's lock file pins exactly `packageName`@`version` with `integrity` and takes
// every byte from `registry`: "lockfileVersion" the integer 3; "packages" an object of objects;
// the root entry's "dependencies" exactly {packageName: version}; the package's entry with that
// version and integrity; a sha512 integrity; and every other named entry under "node_modules/",
// without a ".." component, not a link (boolean true), "resolved" passing officialURL and with a
// sha512 "integrity". Throws TesselCodingAgentFailure (invalid_package) at the first broken rule.
void validateLock(const base::Json& lock, std::string_view packageName, std::string_view version,
                  std::string_view integrity, const RegistryOrigin& registry);

}  // namespace tessel::coding_agent_helper
