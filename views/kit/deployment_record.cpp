/*
 * Parses the bundle's Info dictionary inside a catch-all, so a failure in reading or parsing
 * becomes a log line and an empty result instead of an exception in page-building code.
 */
#include "views/kit/deployment_record.h"

#include <exception>
#include <string>

#include "base/async/executor.h"
#include "views/kit/view_context.h"

namespace tessel::views {

std::optional<config::TesselDeploymentMetadata> readDeploymentRecord(const ViewContext& context) {
  try {
    return config::TesselDeploymentMetadata::parse(context.bundle.infoDictionary());
  } catch (...) {
    context.log.log("The window could not read the deployment record: " +
                    base::describeException(std::current_exception()));
    return std::nullopt;
  }
}

}  // namespace tessel::views
