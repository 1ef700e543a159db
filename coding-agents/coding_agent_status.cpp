/*
 * Converts status records and candidates between their structs and JSON, the form in which the
 * client receives the helper's answer. Encoding and decoding use the same keys, so a key renamed
 * on one side must be renamed on the other. Decoding gives a whole record or none, but checks only
 * presence and type: an unknown state word or a digest of odd length passes.
 */
#include "coding-agents/coding_agent_status.h"

namespace tessel::coding_agents {
namespace {

// The member `key` when absent or null (an empty optional inside), or a text; none otherwise.
std::optional<std::optional<std::string>> optionalText(const base::Json& object,
                                                       std::string_view key) {
  auto member = object.find(key);
  // The inner optional is spelled out because a plain std::nullopt would set the outer one empty,
  // which means a member of the wrong type.
  if (member == object.end() || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return std::nullopt;
  return std::optional<std::string>(member->get<std::string>());
}

}  // namespace

base::Json encodeCandidate(const TesselCodingAgentCandidate& candidate) {
  return base::Json{{"version", candidate.version},
                    {"integrity", candidate.integrity},
                    {"lock_sha256", candidate.lockSHA256},
                    {"entry_sha256", candidate.entrySHA256},
                    {"payload_sha256", candidate.payloadSHA256}};
}

std::optional<TesselCodingAgentCandidate> decodeCandidate(const base::Json& object) {
  auto version = base::stringMember(object, "version");
  auto integrity = base::stringMember(object, "integrity");
  auto lock = base::stringMember(object, "lock_sha256");
  auto entry = base::stringMember(object, "entry_sha256");
  auto payload = base::stringMember(object, "payload_sha256");
  if (!version || !integrity || !lock || !entry || !payload) return std::nullopt;
  return TesselCodingAgentCandidate{*version, *integrity, *lock, *entry, *payload};
}

base::Json encodeStatus(const TesselCodingAgentStatus& status) {
  base::Json object{{"profile", status.profile},
                    {"state", status.state},
                    {"authentication", status.authentication},
                    {"managed", status.managed}};
  // Assigning to a key creates it, so each optional is tested first to keep absent values out of
  // the object.
  if (status.version) object["version"] = *status.version;
  if (status.candidate) object["candidate"] = encodeCandidate(*status.candidate);
  if (status.candidateVersion) object["candidate_version"] = *status.candidateVersion;
  return object;
}

std::optional<TesselCodingAgentStatus> decodeStatus(const base::Json& object) {
  auto profile = base::stringMember(object, "profile");
  auto state = base::stringMember(object, "state");
  auto authentication = base::stringMember(object, "authentication");
  auto managed = base::boolMember(object, "managed");
  if (!profile || !state || !authentication || !managed) return std::nullopt;
  auto version = optionalText(object, "version");
  auto candidateVersion = optionalText(object, "candidate_version");
  // These tests look at the outer optionals: a "version" of null passes as absent, while a
  // "version" of 3 refuses the record.
  if (!version || !candidateVersion) return std::nullopt;

  std::optional<TesselCodingAgentCandidate> candidate;
  auto member = object.find("candidate");
  if (member != object.end() && !member->is_null()) {
    candidate = decodeCandidate(*member);
    // A damaged candidate refuses the whole status; passing it on as empty would look like no
    // candidate at all.
    if (!candidate) return std::nullopt;
  }
  // Filled by position. `version` and `candidateVersion` have the same type, so swapping them
  // would still compile.
  return TesselCodingAgentStatus{*profile, *state, *authentication, *managed,
                                 *version, *candidateVersion,      candidate};
}

}  // namespace tessel::coding_agents
