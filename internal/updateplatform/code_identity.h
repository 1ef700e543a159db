#pragma once

#include <chrono>
#include <string>

#include "internal/context/context.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// The bound of one signature check, both codesign runs together.
inline constexpr std::chrono::seconds kSignatureCheckLimit{15};

// `identifier "<identifier>"`: the only designated requirement a product program may carry.
std::string frozenRequirement(const std::string& identifier);

// Throws unless the code at `path` verifies deep and strict against the frozen requirement of
// `identifier` ("Tessel code signature identity is invalid") and designates exactly that
// requirement ("Tessel designated requirement is not the frozen identifier requirement", also
// when it cannot be read).
void ValidateTesselSignature(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& path,
                             const std::string& identifier);

// The designated requirement codesign reports for the code at `path`, trimmed. Throws
// "codesign designated requirement: <error>: <output>" when codesign fails, "codesign did not
// report a designated requirement" when its output names none.
std::string macOSDesignatedRequirement(const context::Context& ctx, const platform::ToolPaths& tools,
                                       const std::string& path);

}  // namespace tessel::updateplatform
