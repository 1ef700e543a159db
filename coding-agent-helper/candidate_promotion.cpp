/*
 * Moves a verified candidate package into the "current" slot so that an interruption at any step
 * of an exchange can be recovered by the next call. The verification records drive it: the
 * candidate's record is made to name the package it replaces before the folders are swapped, and a
 * later call compares that name with what lies in the candidate slot. The caller must hold the
 * install lock, since the slots are read and renamed in several separate steps.
 */
#include "coding-agent-helper/candidate_promotion.h"

#include <optional>
#include <system_error>

#include "base/json.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/verification_records.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"
#include "platform/folder_exchange.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentCandidate;
using coding_agents::TesselCodingAgentError;

bool isPresent(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// An unreadable current package is reported as absent, which lets a verified candidate replace it
// instead of the error stopping the promotion.
std::optional<InstalledPackage> readableCurrent(const TesselCodingAgentInstallation& installation,
                                                std::string_view profile) {
  try {
    return installedPackage(installation, profile, kSlotCurrent);
  } catch (...) {
    return std::nullopt;
  }
}

// The binding a record names as its promotion source, when it has one.
std::optional<TesselCodingAgentCandidate> promotionSource(const VerifiedResult& result) {
  auto found = result.record.find(std::string(kPromotionSourceKey));
  if (found == result.record.end()) return std::nullopt;
  std::optional<TesselCodingAgentCandidate> source;
  if (found->is_object()) source = coding_agents::decodeCandidate(*found);
  // A source that is present but malformed throws rather than counting as absent, because absence
  // would hide an unfinished promotion.
  if (!source) throw base::JsonError("the promotion source of a verification record does not decode");
  return source;
}

// Moves the candidate slot to "previous", removing an owner-only "previous" unread first.
void retireCandidate(const TesselCodingAgentInstallation& installation, std::string_view profile) {
  fs::path previous = slotFolder(installation, profile, kSlotPrevious);
  if (isPresent(previous)) {
    config::TesselPrivateFiles::checkPrivateDirectory(previous);
    fs::remove_all(previous);
  }
  // The old "previous" has to be gone first, as a rename does not replace a folder that still has
  // content. After this the candidate slot is free for the next install.
  fs::rename(slotFolder(installation, profile, kSlotCandidate), previous);
}

// The whole record is copied and one member set, so the rest of the verification is kept. The
// atomic write means an interruption leaves either the old record or the new one, not a partial
// file.
void recordPromotionSource(const VerifiedResult& candidateRecord, const InstalledPackage& current) {
  base::Json record = candidateRecord.record;
  record[std::string(kPromotionSourceKey)] = coding_agents::encodeCandidate(bindingOf(current));
  platform::writeFileAtomically(candidateRecord.file, base::writeJson(record), {.mode = 0600});
}

void exchangeCurrentAndCandidate(const TesselCodingAgentInstallation& installation,
                                 std::string_view profile) {
  try {
    platform::exchangePaths(slotFolder(installation, profile, kSlotCurrent),
                            slotFolder(installation, profile, kSlotCandidate));
  } catch (const std::system_error&) {
    fail(TesselCodingAgentError::installFailed);
  }
}

}  // namespace

void settleCandidate(const TesselCodingAgentInstallation& installation, std::string_view profile,
                     const InstalledPackage& candidate) {
  std::optional<InstalledPackage> current = readableCurrent(installation, profile);
  std::optional<VerifiedResult> currentRecord;
  if (current) currentRecord = verifiedResult(installation.runtimeHome, profile, bindingOf(*current));
  // Take A as current and B as candidate. B's record names A, then the exchange puts B in current
  // and A in candidate. If the run stops there, the next call finds B current with source A and A
  // in the candidate slot, so only the move to "previous" remains. A record without a source
  // compares unequal and falls through.
  if (currentRecord && promotionSource(*currentRecord) == bindingOf(candidate)) {
    retireCandidate(installation, profile);
    return;
  }
  std::optional<VerifiedResult> candidateRecord =
      verifiedResult(installation.runtimeHome, profile, bindingOf(candidate));
  if (!candidateRecord) return;
  fs::path currentFolder = slotFolder(installation, profile, kSlotCurrent);
  fs::path candidateFolder = slotFolder(installation, profile, kSlotCandidate);
  if (currentRecord) {
    // The record must be written before the exchange: in the other order, an interruption between
    // them would leave the old package looking like an ordinary candidate, and being verified it
    // could be promoted back. Stopping before the exchange is harmless, as the next call repeats
    // both steps.
    recordPromotionSource(*candidateRecord, *current);
    exchangeCurrentAndCandidate(installation, profile);
    retireCandidate(installation, profile);
    return;
  }
  // Here the current slot is empty, unreadable or unverified, so there is nothing worth keeping as
  // "previous". The folder is deleted only after the owner-only check passes.
  if (isPresent(currentFolder)) {
    config::TesselPrivateFiles::checkPrivateDirectory(currentFolder);
    fs::remove_all(currentFolder);
  }
  fs::rename(candidateFolder, currentFolder);
}

}  // namespace tessel::coding_agent_helper
