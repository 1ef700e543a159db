/*
 * Ties a program's signature to one fixed requirement through two codesign runs. The first shows
 * that the code satisfies the requirement, the second reads the one the code itself designates,
 * and the two must be the same text.
 */
#include "internal/updateplatform/code_identity.h"

#include "base/error.h"
#include "base/text.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

constexpr std::string_view kDesignatedMarker = "designated =>";

}  // namespace

// Compared literally with codesign's output, so quotes and spacing matter.
std::string frozenRequirement(const std::string& identifier) { return "identifier \"" + identifier + "\""; }

void ValidateTesselSignature(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& path,
                             const std::string& identifier) {
  // One budget covers both runs: time used by the first is lost to the second.
  const context::Context bounded = ctx.withBudget(kSignatureCheckLimit);
  const std::string requirement = frozenRequirement(identifier);
  try {
    // The "=" after -R marks the requirement as literal text; without it codesign would take a
    // file name.
    runTool(bounded, {tools.codesign, {"--verify", "--deep", "--strict", "-R=" + requirement, path}, std::nullopt});
  } catch (const std::exception&) {
    throw base::Error(kSignatureIdentityInvalid);
  }
  std::string designated;
  try {
    designated = macOSDesignatedRequirement(bounded, tools, path);
  } catch (const std::exception&) {
    throw base::Error(kRequirementNotFrozen);
  }
  // Satisfying the requirement is not enough: code designating the same identifier plus a further
  // condition could pass the first run, but differs here.
  if (designated != requirement) throw base::Error(kRequirementNotFrozen);
}

std::string macOSDesignatedRequirement(const context::Context& ctx, const platform::ToolPaths& tools,
                                       const std::string& path) {
  std::string output;
  try {
    output = runTool(ctx, {tools.codesign, {"-d", "-r-", path}, std::nullopt, true});
  } catch (const std::exception& error) {
    throw toolError(kDesignatedRequirementFailed, {}, error);
  }
  for (const std::string& rawLine : base::splitLines(output)) {
    const std::string line = base::trimBlanksAndLineBreaks(rawLine);
    // Text before the marker is ignored: `designated => identifier "app.tessel"` yields
    // `identifier "app.tessel"`. A marker with nothing after it does not end the search.
    const auto marker = line.find(kDesignatedMarker);
    if (marker == std::string::npos) continue;
    std::string requirement = base::trimBlanksAndLineBreaks(line.substr(marker + kDesignatedMarker.size()));
    if (!requirement.empty()) return requirement;
  }
  throw base::Error(kNoDesignatedRequirement);
}

}  // namespace tessel::updateplatform
