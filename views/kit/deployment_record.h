#pragma once

#include <optional>

#include "config/deployment_metadata.h"

namespace tessel::views {

struct ViewContext;

// The deployment record of the context's bundle (parsed from its Info dictionary now: call it
// once when a page or link is built, not at each sync). When it cannot be read or parsed: none,
// and one line in the context's log naming why.
std::optional<config::TesselDeploymentMetadata> readDeploymentRecord(const ViewContext& context);

}  // namespace tessel::views
