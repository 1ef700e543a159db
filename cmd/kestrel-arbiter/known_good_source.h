#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"
#include "platform/tool_paths.h"

namespace tessel::arbitercmd {

// What the running arbiter knows of itself.
struct ArbiterSelf {
  // The path it was started by (startedPath()); empty when unknown.
  std::filesystem::path executable;
  // The runtime version it was built with.
  std::string version;

  bool operator==(const ArbiterSelf&) const = default;
};

// Whether the two paths, each made absolute and cleaned, are the same text in any letter case;
// a path that cannot be made absolute is the same as nothing.
bool samePath(std::string_view first, std::string_view second);

// Proves that this run is the copy the journal allows to carry it out. A product journal (one
// naming a namespace): its plan laid out under the namespace's update root, the started path
// exactly source_arbiter_path, the version exactly source_runtime_version, the running image's
// bytes hashing to source_arbiter_sha256 and a signature of "<namespace>.arbiter". A bootstrap
// migration passes. Otherwise (standalone): the version equal to source_version and the started
// path, when the plan names one, samePath with source_arbiter_path. Throws the first failure.
void validateKnownGoodSource(const context::Context& ctx, const platform::ToolPaths& tools,
                             const updateengine::Transaction& journal, const ArbiterSelf& self);

}  // namespace tessel::arbitercmd
