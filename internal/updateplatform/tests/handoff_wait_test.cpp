/*
 * Runs the wait for a macOS hand-off record against real files in a temporary folder, timed by the
 * real clock. A case puts something, or nothing, at one path and then waits there with a fixed
 * transaction identifier and target 1.5.0. The outcome is the returned record or the text of the
 * exception, which a helper turns into a string. Cases that must end early pair a 30 s budget with
 * a 5 s limit, so a wait that used up its budget would fail them.
 */
#include "internal/updateplatform/handoff_wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/driver_messages.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kID = "0123456789abcdef0123456789abcdef";

class HandoffWaitTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a wait looks, and a second call replaces the earlier content.
  void write(const std::string& text) const { std::ofstream(path()) << text; }
  fs::path path() const { return folder_.path() / "update-handoff.json"; }
  // The wait's error text, or "" when it returned a record.
  std::string failureOf(std::chrono::nanoseconds budget = 2s) {
    try {
      waitForMacOSHandoff(ctx_, path(), kID, "1.5.0", budget);
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  testing::TemporaryFolder folder_;
  base::SteadyClock clock_;
  // Initialised from clock_, so clock_ must stay declared above it.
  context::Context ctx_{clock_};
};

TEST_F(HandoffWaitTest, AcceptsTheTransactionsHandoffWithANormalisedVersion) {
  // The record says v1.5.0 while the wait asks for 1.5.0, and it has an unknown key. Both must be
  // accepted, and the version comes back as written, with its v.
  write(R"({"schema_version":1,"transaction_id":"0123456789abcdef0123456789abcdef","target_version":"v1.5.0",
            "core_registration":"enabled","core_pid":42,"extra":true})");
  MacOSHandoff handoff = waitForMacOSHandoff(ctx_, path(), kID, "1.5.0", 1s);
  EXPECT_EQ(handoff.targetVersion, "v1.5.0");
  EXPECT_EQ(handoff.coreRegistration, "enabled");
  EXPECT_EQ(handoff.corePID, 42);
}

TEST_F(HandoffWaitTest, WaitsForAHandoffWrittenLate) {
  std::thread writer([this] {
    // The file appears about 600 ms into a 5 s budget, so the wait has to look again after first
    // finding nothing.
    std::this_thread::sleep_for(600ms);
    write(R"({"schema_version":1,"transaction_id":"0123456789abcdef0123456789abcdef","target_version":"1.5.0"})");
  });
  // A non-fatal check, so the join below still runs on failure; destroying a joinable thread would
  // end the whole test program.
  EXPECT_EQ(failureOf(5s), "");
  writer.join();
}

TEST_F(HandoffWaitTest, EndsAtOnceOnAHandoffThatCannotBeThisTransactions) {
  struct Case {
    const char* content;
    std::string expected;
  };
  // A schema version of 2 counts as another transaction's record, but the string "1" is a parse
  // error, like the cut-off text.
  const std::vector<Case> cases = {
      {R"({"schema_version":1,"transaction_id":"ffffffffffffffffffffffffffffffff","target_version":"1.5.0"})",
       kHandoffOtherTransaction},
      {R"({"schema_version":2,"transaction_id":"0123456789abcdef0123456789abcdef","target_version":"1.5.0"})",
       kHandoffOtherTransaction},
      {R"({"schema_version":1,"transaction_id":"0123456789abcdef0123456789abcdef","target_version":"1.4.2"})",
       "macOS handoff version 1.4.2 does not match target 1.5.0"},
      {R"({"schema_version":1,"transaction_id":)", "parse macOS handoff: "},
      {R"({"schema_version":"1"})", "parse macOS handoff: "},
  };
  for (const auto& row : cases) {
    write(row.content);
    const auto started = std::chrono::steady_clock::now();
    // Matched by prefix because the parser's own detail follows "parse macOS handoff: ". The
    // second wait, in the message, runs only when the check fails.
    EXPECT_TRUE(failureOf(30s).starts_with(row.expected)) << row.content << " gave " << failureOf(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << row.content;
  }
}

TEST_F(HandoffWaitTest, ANamedPipeIsAReadErrorNotAHang) {
  // A pipe without a writer would block an ordinary open for reading, and no budget could
  // interrupt that.
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(failureOf(30s).starts_with("read " + path().string())) << failureOf(30s);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(HandoffWaitTest, AMissingHandoffTimesOutAfterTheBudget) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(700ms), kHandoffTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 700ms);
}

TEST_F(HandoffWaitTest, AnEndedContextEndsTheWait) {
  // The context ends after 300 ms and the budget after 30 s, so the error must be the context's
  // and not the hand-off timeout.
  context::Context ending = ctx_.withBudget(300ms);
  try {
    waitForMacOSHandoff(ending, path(), kID, "1.5.0", 30s);
    FAIL() << "the wait returned";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), context::kDeadlineExceeded);
  }
}

}  // namespace
}  // namespace tessel::updateplatform
