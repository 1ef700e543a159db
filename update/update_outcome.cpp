/*
 * Turns the text of an update journal into an outcome for the running build. Parsing goes from
 * cheap, general checks to specific ones: size, JSON shape, schema and transaction id, then the
 * bindings to this bundle, and last the state with the commit it demands. A failed check ends in
 * one shared throw, so a caller gets either a fully checked outcome or an exception.
 */
#include "update/update_outcome.h"

#include <cstddef>
#include <optional>

#include "base/hex.h"
#include "base/json.h"
#include "config/product_identity.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using Environment = config::TesselDeploymentMetadata::Environment;

// The arbiter never writes a larger journal; a larger one is refused before it is parsed.
constexpr std::size_t kMaximumJournalSize = 1024 * 1024;

[[noreturn]] void reject() { throw TesselUpdateError(TesselUpdateError::Kind::needsAttention); }

// Rejects the journal when the reader yields no string, so parse can compare the result without a
// test for absence.
std::string requiredString(const base::Json& object, std::string_view key) {
  std::optional<std::string> value = base::stringMember(object, key);
  if (!value) reject();
  return *value;
}

// A JSON number equal to 1, written as an integer or as 1.0; booleans are not numbers here.
bool isSchemaOne(const base::Json& object) {
  // The number test comes first, so true or "1" fails, while 1 and 1.0 pass and 1.5 does not.
  auto member = object.find("schema_version");
  if (member == object.end() || !member->is_number()) return false;
  return member->is_number_float() ? member->get<double>() == 1.0 : *member == 1;
}

// Every environment other than test is held to the production namespace.
std::string expectedNamespace(Environment environment) {
  return environment == Environment::test ? config::DesktopProductIdentity::test().productNamespace
                                          : config::DesktopProductIdentity::production().productNamespace;
}

// Drops trailing slashes, so "/Applications/A.app/" becomes "/Applications/A.app", but keeps a
// lone "/". With the slash left on, filename() would be empty and parent_path() would name the
// bundle itself, which would spoil trialPath.
std::string withoutTrailingSeparator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// <folder of app>/.<app's name>.trial.<id>: where the arbiter kept the replaced bundle.
fs::path trialPath(const fs::path& app, const std::string& transactionID) {
  return app.parent_path() / ("." + app.filename().string() + ".trial." + transactionID);
}

}  // namespace

TesselUpdateOutcome TesselUpdateOutcome::parse(
    std::string_view data, const config::TesselDeploymentMetadata& metadata, const fs::path& app,
    const std::function<bool(const fs::path&)>& trialExists) {
  // Exactly 1,048,576 bytes still pass.
  if (data.size() > kMaximumJournalSize) reject();
  base::Json journal = base::parseJson(data);
  if (!journal.is_object() || journal.empty()) reject();
  if (!isSchemaOne(journal)) reject();
  std::string transactionID = requiredString(journal, "transaction_id");
  // The id becomes part of a file name below; as 32 hexadecimal digits it can hold no separator
  // that would lead out of the app's folder.
  if (!base::isLowercaseHex(transactionID, 32)) reject();
  std::optional<base::Json> plan = base::objectMember(journal, "macos");
  if (!plan) reject();

  const fs::path appPath = withoutTrailingSeparator(app.string());
  if (requiredString(*plan, "product_namespace") != expectedNamespace(metadata.environment)) reject();
  if (requiredString(*plan, "target_app_path") != appPath.string()) reject();
  // The trial path is computed here and the journal's copy must match it as text, so trialExists
  // is asked about a derived path.
  const fs::path trial = trialPath(appPath, transactionID);
  if (requiredString(*plan, "trial_app_path") != trial.string()) reject();
  std::string sourceCommit = requiredString(*plan, "source_commit");
  std::string targetCommit = requiredString(*plan, "target_commit");
  if (!base::isLowercaseHex(sourceCommit, 40) || !base::isLowercaseHex(targetCommit, 40)) reject();

  std::string state = requiredString(journal, "state");
  const std::string& running = metadata.sourceCommit;
  // A committed journal must name the running build as its target. The trial lookup happens in
  // this branch alone.
  if (state == "committed") {
    if (targetCommit != running) reject();
    return {transactionID, State::committed, trialExists(trial)};
  }
  if (state == "rolled_back") {
    if (sourceCommit != running) reject();
    return {transactionID, State::rolledBack, false};
  }
  // An unknown state name also lands here. It gives a needsAttention outcome when either commit is
  // the running one, and the needsAttention exception otherwise.
  if (running != sourceCommit && running != targetCommit) reject();
  return {transactionID, State::needsAttention, false};
}

// These names are not the journal's own spelling: "rolled_back" there is "rolledBack" here.
const char* rawValue(TesselUpdateOutcome::State state) {
  switch (state) {
    case TesselUpdateOutcome::State::committed:
      return "committed";
    case TesselUpdateOutcome::State::rolledBack:
      return "rolledBack";
    case TesselUpdateOutcome::State::needsAttention:
      return "needsAttention";
  }
  return "unknown";
}

void PrintTo(const TesselUpdateOutcome& outcome, std::ostream* out) {
  *out << outcome.transactionID << ":" << rawValue(outcome.state);
  if (outcome.pendingAcceptance) *out << "(pending acceptance)";
}

}  // namespace tessel::update
