/*
 * Accepts one layout only: the invocation is standardised, measured against the bundle layout, and
 * then compared with its link-free form and with the program really running.
 */
#include "coding-agent-helper/helper_location.h"

#include "base/paths.h"
#include "coding-agent-helper/failure.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHelperInBundle = "Contents/Helpers/TesselCodingAgent";

[[noreturn]] void refuse() { fail(coding_agents::TesselCodingAgentError::unsafePath); }

}  // namespace

HelperLocation locateHelper(const fs::path& invocation, const fs::path& runningProgram) {
  if (invocation.empty()) refuse();
  fs::path helper = base::standardisedPath(invocation);
  // For /opt/T.app/Contents/Helpers/TesselCodingAgent the three steps give Helpers, Contents and
  // then /opt/T.app.
  fs::path bundle = helper.parent_path().parent_path().parent_path();
  if (bundle / kHelperInBundle != helper) refuse();
  if (base::resolvedPath(helper) != helper) refuse();
  std::error_code error;
  // A failed read sets `error` and is refused too.
  if (fs::read_symlink(runningProgram, error) != helper || error) refuse();
  if (bundle.extension() != ".app" || !fs::is_directory(fs::symlink_status(bundle, error))) refuse();
  return {helper, bundle};
}

}  // namespace tessel::coding_agent_helper
