/*
 * Looks through a profile's record folder for a JSON record that confirms one exact package
 * binding. verifiedResult checks the folder, lists it within a bound, then reads the ".json"
 * entries one by one and returns the first that passes both record checks. A missing home or
 * folder and records that do not match give no result, while an entry or folder that breaks the
 * file rules ends the search with an exception.
 */
#include "coding-agent-helper/verification_records.h"

#include <vector>

#include "base/sha256.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/internet_date_time.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

// Half of the 64 hex digits of a SHA-256 digest.
constexpr std::size_t kProfileDigestDigits = 32;

// An absent member counts as not matching, so callers need no check of their own.
bool startsWith(const std::optional<std::string>& text, std::string_view prefix) {
  return text && text->starts_with(prefix);
}

// The record's own keys: schema, agent, and an id that names the file.
bool describesProfile(const base::Json& record, std::string_view profile, const fs::path& file) {
  if (!record.is_object() || base::int64Member(record, "schema_version") != 1) return false;
  if (base::stringMember(record, "agent") != profile) return false;
  // `id` may be absent; startsWith settles that before it is dereferenced. Tying it to the file
  // name means a record copied to another name no longer counts.
  auto id = base::stringMember(record, "id");
  return startsWith(id, "acps_") && file.filename().string() == *id + ".json";
}

// The record's candidate result: verified, for exactly this binding, with a date.
bool verifiesBinding(const base::Json& record, const coding_agents::TesselCodingAgentCandidate& binding) {
  auto candidate = base::objectMember(record, "tessel_candidate");
  // A missing member compares unequal to any text, so absent and wrong values are refused alike,
  // here and in the checks below.
  if (!candidate || base::stringMember(*candidate, "result") != "verified") return false;
  if (!startsWith(base::stringMember(*candidate, "run_id"), "acpr_")) return false;
  if (base::stringMember(*candidate, "version") != binding.version) return false;
  if (base::stringMember(*candidate, "integrity") != binding.integrity) return false;
  if (base::stringMember(*candidate, "lock_sha256") != binding.lockSHA256) return false;
  if (base::stringMember(*candidate, "entry_sha256") != binding.entrySHA256) return false;
  if (base::stringMember(*candidate, "payload_sha256") != binding.payloadSHA256) return false;
  auto verifiedAt = base::stringMember(*candidate, "verified_at");
  // Only the form of the date is checked; an old record still verifies.
  return verifiedAt && isInternetDateTime(*verifiedAt);
}

std::vector<fs::path> listEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // Tested before adding, so 4096 entries pass and the 4097th fails. Entries of every kind
    // count, since the extension is looked at only later.
    if (entries.size() >= kMaximumVerificationRecords) fail(TesselCodingAgentError::invalidPackage);
    entries.push_back(entry.path());
  }
  return entries;
}

}  // namespace

fs::path verificationRecordFolder(const fs::path& runtimeHome, std::string_view profile) {
  return runtimeHome / "acp" / "sessions" / base::sha256Hex(profile).substr(0, kProfileDigestDigits);
}

std::optional<VerifiedResult> verifiedResult(const std::optional<fs::path>& runtimeHome, std::string_view profile,
                                             const coding_agents::TesselCodingAgentCandidate& binding) {
  if (!runtimeHome) return std::nullopt;
  fs::path folder = verificationRecordFolder(*runtimeHome, profile);
  // symlink_status does not follow links, so a dangling link in the folder's place is not taken
  // for a missing folder but goes on to the private check.
  if (!fs::exists(fs::symlink_status(folder))) return std::nullopt;
  config::TesselPrivateFiles::checkPrivateDirectory(folder);
  // Directory order is unspecified, so when several records verify the binding, which one is
  // returned is not fixed.
  for (const fs::path& entry : listEntries(folder)) {
    if (entry.extension() != ".json") continue;
    // Errors from reading or parsing are not caught: one bad ".json" entry reached before a match
    // ends the whole lookup.
    base::Json record = base::parseJson(config::TesselPrivateFiles::readPrivate(entry));
    if (describesProfile(record, profile, entry) && verifiesBinding(record, binding)) {
      return VerifiedResult{entry, std::move(record)};
    }
  }
  return std::nullopt;
}

}  // namespace tessel::coding_agent_helper
