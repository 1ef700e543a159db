#pragma once

#include <exception>
#include <optional>
#include <string_view>

namespace tessel::coding_agents {

// The failures the coding-agent helper reports. What crosses processes is the code.
enum class TesselCodingAgentError {
  disabled,
  missingRuntime,
  missingAdapter,
  invalidInput,
  unsafePath,
  busy,
  invalidPackage,
  registryFailed,
  installFailed,
  verificationPending,
  externallyManaged,
};

// The snake_case code of `error`, for example "missing_runtime".
std::string_view code(TesselCodingAgentError error);

// The error whose code is exactly `text`; none for any other text, another letter case included.
std::optional<TesselCodingAgentError> fromCode(std::string_view text);

// A TesselCodingAgentError thrown; what() is its code.
class TesselCodingAgentFailure : public std::exception {
 public:
  explicit TesselCodingAgentFailure(TesselCodingAgentError error) : error_(error) {}

  TesselCodingAgentError error() const { return error_; }
  const char* what() const noexcept override;

 private:
  TesselCodingAgentError error_;
};

}  // namespace tessel::coding_agents
