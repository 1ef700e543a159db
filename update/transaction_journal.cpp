/*
 * Reads the update transaction journal from disk and decides whether it belongs to this
 * installation and whether its transaction has ended. Control runs from inspect through
 * loadTransaction, which tests the path, reads the file with the same test on the open descriptor,
 * decodes the text and then judges the values. Decoding checks only shape and types; schema
 * number, platform, id, namespace and bundle path are judged afterwards in loadTransaction.
 * Refusals travel as exceptions up to inspect, which logs them and returns a kind instead.
 */
#include "update/transaction_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "base/hex.h"
#include "base/json.h"
#include "base/text.h"
#include "config/private_files.h"
#include "platform/guarded_read.h"

namespace tessel::update {
namespace {

// Both directions of the conversion search this one table, so they cannot disagree. A new state
// needs a row here: without it, decoding refuses its text and rawValue gives an empty view.
constexpr std::array<std::pair<DesktopUpdateTransactionState, std::string_view>, 6> kRawValues{{
    {DesktopUpdateTransactionState::staged, "staged"},
    {DesktopUpdateTransactionState::trial, "trial"},
    {DesktopUpdateTransactionState::committed, "committed"},
    {DesktopUpdateTransactionState::rollingBack, "rolling_back"},
    {DesktopUpdateTransactionState::rolledBack, "rolled_back"},
    {DesktopUpdateTransactionState::failed, "failed"},
}};

// The arbiter never writes a larger journal; a larger file is refused before it is read.
constexpr std::size_t kMaximumJournalSize = 1024 * 1024;

constexpr std::string_view kUnreadableLogPrefix =
    "Kestrel update recovery: durable transaction journal is unreadable: ";

// Being noreturn, it lets callers use a value right after the check. The prefix completes the
// sentence: what = lacks "platform" gives: update transaction journal lacks "platform".
[[noreturn]] void undecodable(std::string_view what) {
  throw JournalDecodingError("update transaction journal " + std::string(what));
}

// Presence is asked first so that an absent key and a value of the wrong type get different
// messages.
std::string requiredString(const base::Json& object, std::string_view key) {
  if (!object.contains(key)) undecodable("lacks \"" + std::string(key) + "\"");
  std::optional<std::string> value = base::stringMember(object, key);
  if (!value) undecodable("has a \"" + std::string(key) + "\" that is not a string");
  return *value;
}

// Absent and null both give none, as an optional member decodes; any other non-string refuses
// the whole journal.
std::optional<std::string> optionalString(const base::Json& object, std::string_view key) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::nullopt;
  if (!member->is_string()) undecodable("has a \"" + std::string(key) + "\" that is not a string");
  return member->get<std::string>();
}

// Only source_arbiter_path can fail by being absent. The other members may be none here, but
// loadTransaction later refuses a plan without a target_app_path, because none never equals the
// bundle's path.
DesktopUpdateMacOSPlan decodePlan(const base::Json& object) {
  DesktopUpdateMacOSPlan plan;
  plan.sourceArbiterPath = requiredString(object, "source_arbiter_path");
  plan.productNamespace = optionalString(object, "product_namespace");
  plan.sourceCommit = optionalString(object, "source_commit");
  plan.targetCommit = optionalString(object, "target_commit");
  plan.sourceArbiterSHA256 = optionalString(object, "source_arbiter_sha256");
  plan.targetAppPath = optionalString(object, "target_app_path");
  plan.trialAppPath = optionalString(object, "trial_app_path");
  return plan;
}

// Paths are compared as text, so "/Applications/Tessel.app/" must become
// "/Applications/Tessel.app" first. The size test keeps the root "/" from becoming empty.
std::string withoutTrailingSeparator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The attributes the trust test demands, for the lstat of the path and again for the opened
// descriptor.
bool trustedStatus(const struct stat& status) {
  // The mask 07777 takes in the setuid, setgid and sticky bits, so 04600 is refused just as 0644
  // or 0400 is. The sign is tested before the cast, which would turn a negative size into a huge
  // one. A file of exactly 1048576 bytes passes, one byte more does not.
  return S_ISREG(status.st_mode) && (status.st_mode & 07777) == 0600 &&
         status.st_uid == ::getuid() && status.st_size >= 0 &&
         static_cast<std::size_t>(status.st_size) <= kMaximumJournalSize;
}

// The journal's bytes, read from a descriptor that passes the trust test again, so a file
// swapped after the test is refused rather than read.
std::string readTrustedJournal(const std::filesystem::path& file) {
  auto check = [](const struct stat& status) {
    if (!trustedStatus(status)) throw JournalError::unsafeJournal();
  };
  try {
    return platform::readGuarded(file, check, kMaximumJournalSize);
  } catch (const platform::GuardedReadTooLarge&) {
    // The reader's own size refusal becomes the same error that the size test in trustedStatus
    // leads to; other read errors pass through unchanged.
    throw JournalError::unsafeJournal();
  }
}

}  // namespace

// The match is exact, including case: "rolling_back" gives rollingBack, while "Staged" gives none.
std::optional<DesktopUpdateTransactionState> transactionStateFromRawValue(std::string_view raw) {
  for (const auto& [state, value] : kRawValues) {
    if (value == raw) return state;
  }
  return std::nullopt;
}

std::string_view rawValue(DesktopUpdateTransactionState state) {
  for (const auto& [candidate, value] : kRawValues) {
    if (candidate == state) return value;
  }
  return {};
}

bool isTerminal(DesktopUpdateTransactionState state) {
  return state == DesktopUpdateTransactionState::committed ||
         state == DesktopUpdateTransactionState::rolledBack ||
         state == DesktopUpdateTransactionState::failed;
}

// Narrower than isTerminal: a failed transaction has ended, but its outcome is not cleared
// automatically.
bool allowsAutomaticCleanup(DesktopUpdateTransactionState state) {
  return state == DesktopUpdateTransactionState::committed ||
         state == DesktopUpdateTransactionState::rolledBack;
}

// Members are checked in a fixed order and the first fault ends the decoding, so the message names
// one problem even if there are several.
DesktopUpdateTransactionEnvelope decodeTransactionEnvelope(std::string_view json) {
  base::Json object;
  // The parser's error is turned into JournalDecodingError with its text kept, so callers meet one
  // type for any text that does not decode.
  try {
    object = base::parseJson(json);
  } catch (const base::JsonError& error) {
    undecodable(std::string("is not JSON: ") + error.what());
  }
  if (!object.is_object()) undecodable("is not a JSON object");

  DesktopUpdateTransactionEnvelope envelope;
  if (!object.contains("schema_version")) undecodable("lacks \"schema_version\"");
  std::optional<std::int64_t> schema = base::int64Member(object, "schema_version");
  if (!schema) undecodable("has a \"schema_version\" that is not an integer");
  // Any integer is accepted here. A journal with schema 2 that has the other required members
  // therefore decodes, and loadTransaction refuses it with unsupportedSchema; if one of them is
  // missing, the decoding error comes first.
  envelope.schemaVersion = *schema;
  envelope.transactionID = requiredString(object, "transaction_id");
  envelope.platform = requiredString(object, "platform");
  std::string state = requiredString(object, "state");
  std::optional<DesktopUpdateTransactionState> decodedState = transactionStateFromRawValue(state);
  if (!decodedState) undecodable("has an unknown state \"" + state + "\"");
  envelope.state = *decodedState;

  auto macOS = object.find("macos");
  // An absent or null "macos" leaves the plan empty, which is no decoding error; loadTransaction
  // refuses it.
  if (macOS != object.end() && !macOS->is_null()) {
    if (!macOS->is_object()) undecodable("has a \"macos\" that is not an object");
    envelope.macOS = decodePlan(*macOS);
  }
  return envelope;
}

// The constructor is private, so these four functions are what keeps each kind paired with its
// text.
JournalError JournalError::unsupportedSchema(std::int64_t schema) {
  return JournalError(Kind::unsupportedSchema,
                      "unsupported update transaction schema: " + std::to_string(schema));
}

JournalError JournalError::unsupportedPlatform(std::string_view platform) {
  return JournalError(Kind::unsupportedPlatform,
                      "unsupported update transaction platform: " + std::string(platform));
}

JournalError JournalError::missingTransactionID() {
  return JournalError(Kind::missingTransactionID, "update transaction id is missing");
}

JournalError JournalError::unsafeJournal() {
  return JournalError(Kind::unsafeJournal, "update transaction journal is not trusted");
}

namespace DesktopUpdateTransactionRecovery {

std::filesystem::path journalPath(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "update" / "transaction.json";
}

// lstat does not follow a link in the last component, so the attributes tested are those of the
// entry itself. A failing lstat gives false, so a missing file fails the test like a wrong mode
// does.
bool privateTransactionFile(const std::filesystem::path& file) {
  if (!config::TesselPrivateFiles::pathWithoutLinks(file)) return false;
  struct stat status;
  if (::lstat(file.c_str(), &status) != 0) return false;
  return trustedStatus(status);
}

DesktopUpdateTransactionEnvelope loadTransaction(const config::AppPaths& paths) {
  std::filesystem::path file = journalPath(paths);
  // Throws unsafeJournal for an absent file too; a caller that has to tell "no journal" apart must
  // look first, as inspect does.
  if (!privateTransactionFile(file)) throw JournalError::unsafeJournal();
  DesktopUpdateTransactionEnvelope envelope = decodeTransactionEnvelope(readTrustedJournal(file));

  if (envelope.schemaVersion != 1) throw JournalError::unsupportedSchema(envelope.schemaVersion);
  if (envelope.platform != "darwin") throw JournalError::unsupportedPlatform(envelope.platform);
  // Trimming serves only to tell a blank id from a malformed one: "  " reports a missing id, "xyz"
  // an unsafe journal. The hex test below takes the untrimmed text, so blanks around a valid id
  // are refused.
  if (base::trimBlanksAndLineBreaks(envelope.transactionID).empty()) {
    throw JournalError::missingTransactionID();
  }
  if (!base::isLowercaseHex(envelope.transactionID, 32)) throw JournalError::unsafeJournal();

  // A journal of the other identity or of a bundle elsewhere is not this installation's.
  const std::optional<DesktopUpdateMacOSPlan>& plan = envelope.macOS;
  // The test for an absent plan must come first, because the comparisons here and below reach into
  // it.
  if (!plan || plan->productNamespace != paths.productIdentity.productNamespace) {
    throw JournalError::unsafeJournal();
  }
  // Only the installation's path loses its trailing separators, so the journal has to record the
  // bundle path without one.
  if (plan->targetAppPath != withoutTrailingSeparator(paths.appBundle.string())) {
    throw JournalError::unsafeJournal();
  }
  return envelope;
}

Inspection inspect(const config::AppPaths& paths, platform::SystemLog& log) {
  // Only a path with nothing at it is "no journal"; even a dangling link there is a journal that
  // cannot be trusted.
  struct stat status;
  // errno is read only after lstat has failed. Another failure, such as a denied folder, goes on
  // to loadTransaction and ends as unreadable, as does a journal that vanishes between this call
  // and the load.
  if (::lstat(journalPath(paths).c_str(), &status) != 0 && errno == ENOENT) return {};
  try {
    DesktopUpdateTransactionEnvelope envelope = loadTransaction(paths);
    // Worked out before the envelope is moved into the result, since the state is read from it.
    Inspection::Kind kind =
        isTerminal(envelope.state) ? Inspection::Kind::terminal : Inspection::Kind::nonTerminal;
    return Inspection{kind, std::move(envelope)};
  } catch (const std::exception& error) {
    log.log(std::string(kUnreadableLogPrefix) + error.what());
  } catch (...) {
    log.log(std::string(kUnreadableLogPrefix) + "unknown error");
  }
  // Carries no transaction, so a caller never receives an envelope that failed one of the checks.
  return Inspection{Inspection::Kind::unreadable, std::nullopt};
}

}  // namespace DesktopUpdateTransactionRecovery
}  // namespace tessel::update
