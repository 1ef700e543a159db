#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::coding_agents {

// The words of a status record's `state`.
// The coding agents, or this profile, are switched off.
inline constexpr std::string_view kStateDisabled = "disabled";
// The node runtime the adapter needs is missing or unsuitable.
inline constexpr std::string_view kStateMissingRuntime = "missing_runtime";
// No adapter is present yet.
inline constexpr std::string_view kStateMissingAdapter = "missing_adapter";
// A candidate package is installed and waits for verification.
inline constexpr std::string_view kStateCandidatePending = "candidate_pending";
// An adapter is present: a managed package or an external adapter.
inline constexpr std::string_view kStateInstalled = "installed";
// Set by the app's client: the helper did not start, did not finish in time or gave no usable
// answer.
inline constexpr std::string_view kStateCheckFailed = "check_failed";

// The one `authentication` word this system produces.
inline constexpr std::string_view kAuthenticationNotChecked = "not_checked";

// The identity of a candidate package that waits for verification. Digests are lower-case hex.
struct TesselCodingAgentCandidate {
  std::string version;
  // The package's registry integrity value.
  std::string integrity;
  // Of the candidate's lock file.
  std::string lockSHA256;
  // Of the adapter's entry file.
  std::string entrySHA256;
  // Over the installed package tree.
  std::string payloadSHA256;
  bool operator==(const TesselCodingAgentCandidate&) const = default;
};

// The state of one coding-agent profile, as the helper reports it.
struct TesselCodingAgentStatus {
  // The id of the profile the record describes.
  std::string profile;
  // One of the kState words.
  std::string state;
  std::string authentication;
  // Whether the helper manages an adapter package for the profile.
  bool managed = false;
  // Of the package in use.
  std::optional<std::string> version;
  // Of the candidate package that waits for verification.
  std::optional<std::string> candidateVersion;
  std::optional<TesselCodingAgentCandidate> candidate;
  bool operator==(const TesselCodingAgentStatus&) const = default;
};

// The JSON object of `candidate`: all five keys.
base::Json encodeCandidate(const TesselCodingAgentCandidate& candidate);

// The candidate of `object`: none unless it is an object holding all five keys as texts. Other
// members are ignored.
std::optional<TesselCodingAgentCandidate> decodeCandidate(const base::Json& object);

// The JSON object of `status`: "profile", "state", "authentication" and "managed", then
// "version", "candidate" and "candidate_version" only when present, never as null.
base::Json encodeStatus(const TesselCodingAgentStatus& status);

// The status of `object`: none when "profile", "state" or "authentication" is not a text,
// "managed" not a boolean, "version" or "candidate_version" neither a text nor null, or
// "candidate" neither a whole candidate nor null. Absent optionals and null are the same; other
// members are ignored.
std::optional<TesselCodingAgentStatus> decodeStatus(const base::Json& object);

}  // namespace tessel::coding_agents
