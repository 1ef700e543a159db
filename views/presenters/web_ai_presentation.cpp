/*
 * Fills the Web AI page's presentation from the system model's guidance flag and the deployment
 * record's documentation link, keeping no state between calls.
 */
#include "views/presenters/web_ai_presentation.h"

#include "views/presenters/connection_presentation.h"

namespace tessel::views {

WebAIPresentation webAIPresentation(const app::TesselSystemViewModel& systemModel,
                                    const std::optional<config::TesselDeploymentMetadata>& record) {
  return {.showsRefreshGuidance = systemModel.showsConnectionRefreshGuidance(),
          .viewStepsLink = documentationLink(record)};
}

}  // namespace tessel::views
