/*
 * Ties an update journal to the private folder it was found under and derives what its bundles
 * must state. ValidateTesselPlan goes from the journal's own rules to namespace, root, identifier,
 * paths and finally the file on disk, and the first failure ends it. TesselPlanMetadata does no
 * such checks, so a journal should have passed validation first.
 */
#include "internal/updateplatform/plan.h"

#include <regex>

#include "base/error.h"
#include "internal/updateengine/validate.h"
#include "internal/updateengine/version.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/private_paths.h"
#include "internal/updateplatform/release_environment.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

bool isTransactionID(const std::string& id) {
  // The identifier becomes part of file names below, so uppercase digits, slashes and dots are all
  // refused.
  static const std::regex pattern("^[a-f0-9]{32}$");
  return std::regex_match(id, pattern);
}

// Whether the plan's paths are exactly the private layout of transaction `id` under `root`.
bool followsPrivateLayout(const std::string& root, const std::string& id, const updateengine::MacOSPlan& plan) {
  const std::string& target = plan.targetAppPath;
  if (target.empty() || target.front() != '/' || cleanPath(target) != target || !target.ends_with(".app")) {
    return false;
  }
  const fs::path targetPath(target);
  // The trial slot is a hidden sibling of the target: /Applications/X.app gives
  // /Applications/.X.app.trial.<id>. Sharing a folder lets the two bundles trade places by rename.
  const std::string trial = (targetPath.parent_path() / ("." + targetPath.filename().string() + ".trial." + id)).string();
  return plan.trialAppPath == trial && plan.sourceArbiterPath == root + "/update/arbiters/" + id + "/kestrel-arbiter" &&
         plan.handoffPath == root + "/update-handoff.json" && plan.resultPath == root + "/update-result.json" &&
         plan.serviceStatePath == root + "/update-services.json";
}

}  // namespace

void ValidateTesselPlan(const fs::path& root, const updateengine::Transaction& journal) {
  updateengine::Validate(journal);
  if (!journal.macOS || journal.macOS->productNamespace.empty()) throw base::Error(kUpdatePlanRequired);
  const updateengine::MacOSPlan& plan = *journal.macOS;
  fs::path expectedRoot;
  try {
    // This call also creates the root folder when it is missing. An unknown namespace and an
    // unusable folder both end as a root mismatch.
    expectedRoot = TesselUpdateRoot(plan.productNamespace);
  } catch (const std::exception&) {
    throw base::Error(kUpdateRootMismatch);
  }
  if (expectedRoot != root) throw base::Error(kUpdateRootMismatch);
  // Must precede the layout check, which builds its expected paths from this identifier.
  if (!isTransactionID(journal.transactionID)) throw base::Error(kInvalidTransactionID);
  if (!followsPrivateLayout(root.string(), journal.transactionID, plan)) throw base::Error(kPlanLayoutMismatch);
  ValidateTesselPrivatePath(root / "update" / "transaction.json", PrivatePathKind::file);
}

TesselAppMetadata TesselPlanMetadata(BuildSide side, const updateengine::Transaction& journal) {
  // Without a macOS plan the fields stay empty, and a namespace with no environment yields an
  // empty display name instead of an error.
  const updateengine::MacOSPlan plan = journal.macOS.value_or(updateengine::MacOSPlan{});
  const ReleaseEnvironment* environment = releaseEnvironmentOf(plan.productNamespace);
  const std::string displayName = environment ? environment->displayName : "";
  if (side == BuildSide::source) {
    return {plan.productNamespace, displayName, std::string(updateengine::withoutLeadingV(journal.sourceVersion)),
            plan.sourceRuntimeVersion, plan.sourceCommit};
  }
  return {plan.productNamespace, displayName, std::string(updateengine::withoutLeadingV(journal.targetVersion)),
          plan.targetRuntimeVersion, plan.targetCommit};
}

}  // namespace tessel::updateplatform
