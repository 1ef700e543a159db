/*
 * Picks the proof that the running arbiter owes for a journal and carries it out against the given
 * ArbiterSelf. A macOS plan with a product namespace gets the strict chain of plan, path, version,
 * bytes and signature; a bootstrap migration gets no check, and other journals get a version and
 * path comparison. Returning normally is the only sign of acceptance.
 */
#include "cmd/kestrel-arbiter/known_good_source.h"

#include "base/error.h"
#include "base/text.h"
#include "cmd/kestrel-arbiter/messages.h"
#include "cmd/kestrel-arbiter/own_executable.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/version.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/code_identity.h"
#include "internal/updateplatform/plan.h"
#include "internal/updateplatform/private_paths.h"

namespace tessel::arbitercmd {

namespace fs = std::filesystem;
using updateengine::fillIn;

namespace {

// Needs journal.macOS to be set, which validateKnownGoodSource tests first. The plan is validated
// before its fields are used as the expected values.
void validateTesselSourceArbiter(const context::Context& ctx, const platform::ToolPaths& tools,
                                 const updateengine::Transaction& journal, const ArbiterSelf& self) {
  const updateengine::MacOSPlan& plan = *journal.macOS;
  fs::path root = updateplatform::TesselUpdateRoot(plan.productNamespace);
  updateplatform::ValidateTesselPlan(root, journal);
  // The path must match letter for letter here, unlike in samePath. Only the running version goes
  // through withoutLeadingV; the plan's is compared as recorded.
  if (self.executable.empty() || updateplatform::cleanPath(self.executable.string()) != plan.sourceArbiterPath ||
      updateengine::withoutLeadingV(self.version) != plan.sourceRuntimeVersion) {
    throw base::Error(kNotKnownGoodRuntime);
  }
  std::string digest;
  // Any failure to read the image or tie it to the path is reported as changed bytes, and the
  // original error text is dropped.
  try {
    digest = runningImageSHA256(self.executable);
  } catch (const std::exception&) {
    throw base::Error(kArbiterBytesChanged);
  }
  if (digest != plan.sourceArbiterSHA256) throw base::Error(kArbiterBytesChanged);
  updateplatform::ValidateTesselSignature(ctx, tools, self.executable.string(), plan.productNamespace + ".arbiter");
}

// The flag counts only in the plan belonging to the journal's own platform; a missing plan means
// no migration.
bool isBootstrapMigration(const updateengine::Transaction& journal) {
  if (journal.platform == updateengine::kPlatformWindows) return journal.windows && journal.windows->bootstrapMigration;
  if (journal.platform == updateengine::kPlatformDarwin) return journal.macOS && journal.macOS->bootstrapMigration;
  return false;
}

void validateStandaloneSource(const updateengine::Transaction& journal, const ArbiterSelf& self) {
  if (updateengine::NormalizeVersion(self.version) != updateengine::NormalizeVersion(journal.sourceVersion)) {
    throw base::Error(fillIn(kNotKnownGoodVersion, {self.version, journal.sourceVersion}));
  }
  if (self.executable.empty()) {
    throw updateengine::wrapIn(kResolveExecutable, {}, base::Error(kExecutableUnknown));
  }
  // Without a macOS plan, or with an empty path in it, the location goes unchecked and the version
  // alone decides.
  std::string sourcePath = journal.macOS ? journal.macOS->sourceArbiterPath : "";
  if (!sourcePath.empty() && !samePath(self.executable.string(), sourcePath)) {
    throw base::Error(fillIn(kOutsideSourceGeneration, {self.executable.string(), sourcePath}));
  }
}

}  // namespace

bool samePath(std::string_view first, std::string_view second) {
  std::error_code firstError;
  std::error_code secondError;
  fs::path firstAbsolute = fs::absolute(fs::path(first), firstError);
  fs::path secondAbsolute = fs::absolute(fs::path(second), secondError);
  // Two empty paths are not the same either.
  if (first.empty() || second.empty() || firstError || secondError) return false;
  // "/Opt/App" equals "/opt/app", but letters outside ASCII must match exactly.
  return base::asciiLowercased(updateplatform::cleanPath(firstAbsolute.string())) ==
         base::asciiLowercased(updateplatform::cleanPath(secondAbsolute.string()));
}

void validateKnownGoodSource(const context::Context& ctx, const platform::ToolPaths& tools,
                             const updateengine::Transaction& journal, const ArbiterSelf& self) {
  // Tested before the migration flag, so a product journal marked as a bootstrap migration still
  // passes through the strict chain.
  if (journal.macOS && !journal.macOS->productNamespace.empty()) {
    validateTesselSourceArbiter(ctx, tools, journal, self);
    return;
  }
  if (isBootstrapMigration(journal)) return;
  validateStandaloneSource(journal, self);
}

}  // namespace tessel::arbitercmd
