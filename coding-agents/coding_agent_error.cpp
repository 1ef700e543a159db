/*
 * Translates between error cases and their text codes through one table, searched forwards by
 * code() and backwards by fromCode(), so the two directions cannot disagree. A new enum case needs
 * a row in the table and a larger array size.
 */
#include "coding-agents/coding_agent_error.h"

#include <array>
#include <utility>

namespace tessel::coding_agents {
namespace {

using Error = TesselCodingAgentError;

// Every case with its code, in case order. The codes are literals, so what() may hand them out.
constexpr std::array<std::pair<Error, std::string_view>, 11> kCodes = {{
    {Error::disabled, "disabled"},
    {Error::missingRuntime, "missing_runtime"},
    {Error::missingAdapter, "missing_adapter"},
    {Error::invalidInput, "invalid_input"},
    {Error::unsafePath, "unsafe_path"},
    {Error::busy, "busy"},
    {Error::invalidPackage, "invalid_package"},
    {Error::registryFailed, "registry_failed"},
    {Error::installFailed, "install_failed"},
    {Error::verificationPending, "verification_pending"},
    {Error::externallyManaged, "externally_managed"},
}};

}  // namespace

std::string_view code(TesselCodingAgentError error) {
  for (const auto& [each, text] : kCodes) {
    if (each == error) return text;
  }
  // Reached only by a value that has no row in the table.
  return {};
}

std::optional<TesselCodingAgentError> fromCode(std::string_view text) {
  for (const auto& [error, each] : kCodes) {
    if (each == text) return error;
  }
  return std::nullopt;
}

// A view carries no terminator of its own; data() works as a C string because each row views a
// whole literal.
const char* TesselCodingAgentFailure::what() const noexcept { return code(error_).data(); }

}  // namespace tessel::coding_agents
