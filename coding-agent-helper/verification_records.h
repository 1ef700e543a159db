#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agent_helper {

// The most entries the record folder of one profile may hold.
inline constexpr std::size_t kMaximumVerificationRecords = 4096;

// The record that verified a package binding: its file and its whole top-level object.
struct VerifiedResult {
  std::filesystem::path file;
  base::Json record;

  bool operator==(const VerifiedResult&) const = default;
};

// runtimeHome/acp/sessions/<first 32 hex digits of the SHA-256 of `profile`>.
std::filesystem::path verificationRecordFolder(const std::filesystem::path& runtimeHome,
                                               std::string_view profile);

// The first record in the listing of the profile's record folder that verifies `binding`: a
// ".json" private file whose object has the integer "schema_version" 1, "agent" = profile, an
// "id" starting "acps_" naming the file, and a "tessel_candidate" with "result" "verified", a
// "run_id" starting "acpr_", the binding's five texts and an RFC 3339 "verified_at". None without
// a runtimeHome, without the folder or without a match. Throws TesselCodingAgentFailure
// (invalid_package) for more than kMaximumVerificationRecords entries; a folder that is not
// private, a ".json" entry that is not a private file (TesselPrivateFileError) or not JSON
// (base::JsonError) ends the lookup with that error when the listing reaches it.
std::optional<VerifiedResult> verifiedResult(const std::optional<std::filesystem::path>& runtimeHome,
                                             std::string_view profile,
                                             const coding_agents::TesselCodingAgentCandidate& binding);

}  // namespace tessel::coding_agent_helper
