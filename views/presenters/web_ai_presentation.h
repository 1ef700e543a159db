#pragma once

#include <optional>
#include <string>

#include "app/model/system_view_model.h"
#include "config/deployment_metadata.h"

namespace tessel::views {

// What the Web AI page shows below its connection content.
struct WebAIPresentation {
  // The connection-refresh guidance ("View Steps", "Got It") is shown.
  bool showsRefreshGuidance = false;
  // Where "View Steps" leads: the documentation page without language or section; none
  // disables the link.
  std::optional<std::string> viewStepsLink;

  bool operator==(const WebAIPresentation&) const = default;
};

// The page of `systemModel` now, with links from `record` (none: read failed).
WebAIPresentation webAIPresentation(const app::TesselSystemViewModel& systemModel,
                                    const std::optional<config::TesselDeploymentMetadata>& record);

}  // namespace tessel::views
