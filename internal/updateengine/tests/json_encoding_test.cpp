/*
 * Pins the exact text in which journals, results and notices are written, and what the decoder
 * takes or refuses. One rolled-back journal is the common sample: it is encoded and read back,
 * reduced to a result, turned into notices and handed to the app's own reader. The expected texts
 * are compared whole, so a change in key name, member order, indentation, escaping or final line
 * feed fails a test. The decoder is also fed handwritten documents, since the encoder would not
 * produce their odd keys or wrong types.
 */
#include "internal/updateengine/json_encoding.h"

#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "internal/updateengine/tests/journal_fixture.h"
#include "update/transaction_journal.h"

namespace tessel::updateengine {
namespace {

using fixture::plainJournal;
using fixture::productJournal;

// The product journal after a rollback, with every optional member of the journal set.
Transaction rolledBackJournal() {
  Transaction journal = productJournal();
  journal.activeVersion = "1.4.10";
  journal.fallbackVersion = "1.4.9";
  journal.state = "rolled_back";
  journal.phase = "rollback";
  // The times differ in their fractions on purpose: none here, ".5" in the failure and ".123" from
  // the fixture. Each must come out with the digits it came in with, not padded to a common width.
  journal.completedAt = parseTimestamp("2026-03-01T10:25:00Z");
  journal.failure = Failure{"health-failed", "core <health> & \"x\"", parseTimestamp("2026-03-01T10:24:59.5Z")};
  journal.warnings = {"Skills were not refreshed."};
  return journal;
}

constexpr const char* kRolledBackJournal = R"({
  "schema_version": 1,
  "transaction_id": "0123456789abcdef0123456789abcdef",
  "platform": "darwin",
  "source_version": "1.4.9",
  "target_version": "v1.4.10",
  "active_version": "1.4.10",
  "fallback_version": "1.4.9",
  "state": "rolled_back",
  "phase": "rollback",
  "started_at": "2026-03-01T10:20:30.123Z",
  "updated_at": "2026-03-01T10:20:30.123Z",
  "completed_at": "2026-03-01T10:25:00Z",
  "failure": {
    "code": "health-failed",
    "message": "core \u003chealth\u003e \u0026 \"x\"",
    "at": "2026-03-01T10:24:59.5Z"
  },
  "warnings": [
    "Skills were not refreshed."
  ],
  "macos": {
    "source_arbiter_path": "/Users/a/Library/Application Support/Tessel/update/arbiters/0123456789abcdef0123456789abcdef/kestrel-arbiter",
    "target_app_path": "/Applications/Tessel.app",
    "trial_app_path": "/Applications/.Tessel.app.trial",
    "handoff_path": "/Users/a/Library/Application Support/Tessel/update-handoff.json",
    "result_path": "/Users/a/Library/Application Support/Tessel/update-result.json",
    "service_state_path": "/Users/a/Library/Application Support/Tessel/update-services.json",
    "health_url": "http://127.0.0.1:42371/healthz",
    "app_was_running": true,
    "core_was_enabled": true,
    "product_namespace": "app.tessel",
    "source_commit": "1111111111111111111111111111111111111111",
    "target_commit": "2222222222222222222222222222222222222222",
    "source_runtime_version": "1.1.0",
    "target_runtime_version": "1.2.0",
    "source_arbiter_sha256": "abababababababababababababababababababababababababababababababab"
  }
}
)";

TEST(JournalEncodingTest, ProductJournalGoldenBytes) {
  EXPECT_EQ(encode(rolledBackJournal()), kRolledBackJournal);
  // Reading the text back must undo the escapes and restore every member, so a member that is
  // written but not read fails here.
  EXPECT_EQ(decodeTransaction(kRolledBackJournal), rolledBackJournal());
}

// An unset version, time, failure or warning list leaves no key behind. The plan's three strings
// are different: they are written as "" even when empty, so a reader finds their keys. Nothing is
// validated on the way, as an empty install root still encodes.
TEST(JournalEncodingTest, EmptyMembersAreLeftOut) {
  Transaction journal = plainJournal("p");
  journal.platform = "windows";
  journal.macOS.reset();
  journal.windows = WindowsPlan{};
  journal.windows->healthURLs = {"http://127.0.0.1:1/healthz"};
  EXPECT_EQ(encode(journal), R"({
  "schema_version": 1,
  "transaction_id": "p",
  "platform": "windows",
  "source_version": "1.0.0",
  "target_version": "1.0.1",
  "state": "staged",
  "phase": "stage",
  "started_at": "2026-03-01T10:20:30.123Z",
  "updated_at": "2026-03-01T10:20:30.123Z",
  "windows": {
    "install_root": "",
    "source_generation": "",
    "target_generation": "",
    "health_urls": [
      "http://127.0.0.1:1/healthz"
    ]
  }
}
)");
  journal.windows.reset();
  // Of an empty macOS plan only the two app paths stay. The closing brace right after them in the
  // expected text proves that the false flags and the empty optional paths are gone.
  journal.macOS = MacOSPlan{};
  EXPECT_NE(encode(journal).find(R"("macos": {
    "target_app_path": "",
    "trial_app_path": ""
  })"),
            std::string::npos);
}

TEST(ResultEncodingTest, ResultAndLineGoldenBytes) {
  // A result is the journal without its phase, start and update times and platform plan; the
  // expected text shows what remains.
  Result result = resultOf(rolledBackJournal());
  EXPECT_EQ(encode(result), R"({
  "schema_version": 1,
  "transaction_id": "0123456789abcdef0123456789abcdef",
  "platform": "darwin",
  "source_version": "1.4.9",
  "target_version": "v1.4.10",
  "active_version": "1.4.10",
  "fallback_version": "1.4.9",
  "state": "rolled_back",
  "completed_at": "2026-03-01T10:25:00Z",
  "failure": {
    "code": "health-failed",
    "message": "core \u003chealth\u003e \u0026 \"x\"",
    "at": "2026-03-01T10:24:59.5Z"
  },
  "warnings": [
    "Skills were not refreshed."
  ]
}
)");
  // The line form has the same members and escapes but no blanks between them, and its only line
  // feed is the last character, so one result takes one line.
  EXPECT_EQ(encodeLine(result),
            R"({"schema_version":1,"transaction_id":"0123456789abcdef0123456789abcdef","platform":"darwin",)"
            R"("source_version":"1.4.9","target_version":"v1.4.10","active_version":"1.4.10",)"
            R"("fallback_version":"1.4.9","state":"rolled_back","completed_at":"2026-03-01T10:25:00Z",)"
            R"("failure":{"code":"health-failed","message":"core \u003chealth\u003e \u0026 \"x\"",)"
            R"("at":"2026-03-01T10:24:59.5Z"},"warnings":["Skills were not refreshed."]})"
            "\n");
  EXPECT_EQ(decodeResult(encodeLine(result)), result);
}

TEST(PendingResultEncodingTest, BothNoticesGoldenBytes) {
  Transaction journal = rolledBackJournal();
  // Both notices give the source version as the current one: while the trial runs, and after the
  // rollback has restored it.
  EXPECT_EQ(encode(trialNotice(journal)), R"({
  "schema_version": 1,
  "transaction_id": "0123456789abcdef0123456789abcdef",
  "ok": true,
  "current_version": "1.4.9",
  "target_version": "v1.4.10",
  "message": "Kestrel is updating from 1.4.9 to v1.4.10."
}
)");
  // With the identifier empty, the notice leaves out its key instead of writing "".
  journal.transactionID.clear();
  EXPECT_EQ(encode(rollbackNotice(journal)), R"({
  "schema_version": 1,
  "ok": false,
  "current_version": "1.4.9",
  "target_version": "v1.4.10",
  "message": "Kestrel update failed and the previous App was restored."
}
)");
}

// Two spellings of a key count as the same member, so "second" replaces "first" although the case
// differs. A null leaves the member at its default, as does a missing key: the start time stays
// zero. The document lacks a platform and still decodes, because decoding checks types, not
// whether the journal is complete.
TEST(JournalDecodingTest, KeysInAnyCaseLaterWinsUnknownIgnored) {
  Transaction journal = decodeTransaction(R"({
    "Schema_Version": 1, "TRANSACTION_ID": "first", "transaction_id": "second",
    "state": "staged", "State": "trial",
    "phase": "stage", "phase": "health",
    "unknown": {"deep": [1, 2]}, "source_version": null,
    "MacOS": {"Target_App_Path": "/A.app", "APP_WAS_RUNNING": true, "extra": 1}
  })");
  EXPECT_EQ(journal.schemaVersion, 1);
  EXPECT_EQ(journal.transactionID, "second");
  EXPECT_EQ(journal.state, "trial");
  EXPECT_EQ(journal.phase, "health");
  EXPECT_EQ(journal.sourceVersion, "");
  ASSERT_TRUE(journal.macOS);
  EXPECT_EQ(journal.macOS->targetAppPath, "/A.app");
  EXPECT_TRUE(journal.macOS->appWasRunning);
  EXPECT_FALSE(journal.completedAt);
  EXPECT_FALSE(journal.failure);
  EXPECT_TRUE(journal.startedAt.isZero());
}

TEST(JournalDecodingTest, RefusesMalformedDocuments) {
  // One wrong element spoils the whole document, as the 1 among the warnings does. In the
  // app_was_running case the outer 1 is an unknown key and would be ignored; the "yes" inside
  // macos is what must be refused. The last text lacks its closing brace.
  const char* cases[] = {
      R"({"schema_version": "1"})",
      R"({"schema_version": 1.5})",
      R"({"state": 3})",
      R"({"warnings": ["a", 1]})",
      R"({"macos": []})",
      R"({"app_was_running": 1, "macos": {"app_was_running": "yes"}})",
      R"({"started_at": "yesterday"})",
      R"({"failure": {"at": "2026-03-01"}})",
      R"([1])",
      R"({"state": "staged")",
  };
  for (const char* text : cases) EXPECT_THROW(decodeTransaction(text), base::Error) << text;
}

TEST(JournalDecodingTest, OffsetTimestampSurvivesReadAndWrite) {
  Transaction journal = plainJournal("p");
  // This is the same instant as 10:20:30.1Z, yet the offset has to be kept and not turned into
  // UTC. The second time covers a negative offset with a half hour.
  journal.startedAt = parseTimestamp("2026-03-01T12:20:30.1+02:00");
  journal.completedAt = parseTimestamp("2026-03-01T03:00:00-07:30");
  // Encoding, decoding and encoding again shows that the reader keeps the offset too, not just the
  // writer.
  std::string bytes = encode(decodeTransaction(encode(journal)));
  EXPECT_NE(bytes.find(R"("started_at": "2026-03-01T12:20:30.1+02:00")"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("completed_at": "2026-03-01T03:00:00-07:30")"), std::string::npos) << bytes;
}

TEST(JournalDecodingTest, TheAppReadsWhatIsWritten) {
  Transaction journal = rolledBackJournal();
  // The app has a decoder and types of its own, so this guards the agreement between the two: a
  // key renamed on one side only would fail here. The state arrives as an enum value, not as text.
  update::DesktopUpdateTransactionEnvelope envelope = update::decodeTransactionEnvelope(encode(journal));
  EXPECT_EQ(envelope.schemaVersion, 1);
  EXPECT_EQ(envelope.transactionID, journal.transactionID);
  EXPECT_EQ(envelope.platform, "darwin");
  EXPECT_EQ(envelope.state, update::DesktopUpdateTransactionState::rolledBack);
  ASSERT_TRUE(envelope.macOS);
  EXPECT_EQ(envelope.macOS->sourceArbiterPath, journal.macOS->sourceArbiterPath);
  EXPECT_EQ(envelope.macOS->productNamespace, "app.tessel");
  EXPECT_EQ(envelope.macOS->sourceCommit, journal.macOS->sourceCommit);
  EXPECT_EQ(envelope.macOS->targetCommit, journal.macOS->targetCommit);
  EXPECT_EQ(envelope.macOS->sourceArbiterSHA256, journal.macOS->sourceArbiterSHA256);
  EXPECT_EQ(envelope.macOS->targetAppPath, "/Applications/Tessel.app");
  EXPECT_EQ(envelope.macOS->trialAppPath, "/Applications/.Tessel.app.trial");
}

}  // namespace
}  // namespace tessel::updateengine
