/*
 * Runs the update store against real files in a temporary folder: where records lie, how a journal
 * is stamped, checked and written, which files a read refuses, and how a lost result is rebuilt.
 * Completing a transaction writes the terminal journal first, then the result under the
 * transaction's identifier, then the current result. That order lets a read restore both results
 * from the journal, and the repair tests damage one or more of these files to check it. Failures
 * are compared by their text, through one helper.
 */
#include "internal/updateengine/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/tests/journal_fixture.h"
#include "platform/guarded_read.h"

namespace tessel::updateengine {
namespace {

namespace fs = std::filesystem;
using fixture::fixedTime;
using fixture::plainJournal;
using fixture::productJournal;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

// Returns the message of what `action` threw. A call that wrongly succeeds gives "no error", so it
// shows up as a failed comparison instead of passing unnoticed.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

class StoreTest : public ::testing::Test {
 protected:
  // Declared first because the two members below are built from its path; it is also destroyed
  // last.
  tessel::testing::TemporaryFolder folder;
  // The root is given with blanks, a "." and a ".." so that the tests run on a path NewStore had
  // to clean: it must come down to "root" inside the folder.
  Store store = NewStore("  " + folder.path().string() + "/./root/../root \n");
  fs::path update = folder.path() / "root" / "update";
};

TEST_F(StoreTest, NewStoreCleansTheRootAndPlacesEveryFile) {
  EXPECT_EQ(store.root, folder.path() / "root");
  EXPECT_EQ(store.TransactionPath(), update / "transaction.json");
  EXPECT_EQ(store.CurrentResultPath(), update / "result.json");
  EXPECT_EQ(store.ResultPath("0123456789abcdef0123456789abcdef"),
            update / "results" / "0123456789abcdef0123456789abcdef.json");
  // Blanks are trimmed before the check for an empty root, so a root of blanks alone counts as
  // missing.
  EXPECT_EQ(errorOf([] { NewStore(" \t\n"); }), "update root is required");
}

TEST_F(StoreTest, ResultPathTakesOnlyOnePlainElement) {
  // Both kinds of slash are refused. The last value needs its length of 3, as the literal alone
  // would end at the zero byte and leave a valid "a".
  const std::string refused[] = {"", ".", "..", "../../x", "a/b", "/", "a\\b", std::string("a\0b", 3)};
  for (const std::string& id : refused) {
    EXPECT_EQ(errorOf([&] { store.ResultPath(id); }),
              "update result transaction id is not a plain file name: " + base::quoted(id));
  }
  // Leading dots are fine as long as the whole name is not "." or "..". Unlike the root, an
  // identifier keeps its blanks.
  EXPECT_EQ(store.ResultPath("..x").filename(), "..x.json");
  EXPECT_EQ(store.ResultPath(" spaced id ").filename(), " spaced id .json");
}

TEST_F(StoreTest, WriteTransactionStampsValidatesAndWritesOwnerOnly) {
  Transaction journal = productJournal();
  // Taken before the write, so the new stamp cannot be earlier. The comparison is in whole seconds
  // and allows equality, since both usually fall in the same second.
  Timestamp before = nowUTC();
  store.WriteTransaction(journal);
  EXPECT_GE(journal.updatedAt.unixSeconds, before.unixSeconds);
  EXPECT_EQ(journal.updatedAt.offsetSeconds, 0);
  EXPECT_EQ(journal.startedAt, fixedTime());
  // WriteTransaction changes the caller's journal, and the file holds the journal as it is after
  // the stamp.
  EXPECT_EQ(readFile(store.TransactionPath()), encode(journal));
  EXPECT_EQ(modeOf(store.TransactionPath()), 0600u);
  EXPECT_EQ(modeOf(update), 0700u);
  EXPECT_EQ(store.ReadTransaction(), journal);
}

TEST_F(StoreTest, InvalidJournalIsNotWrittenButKeepsItsStamp) {
  Transaction first = plainJournal();
  store.WriteTransaction(first);
  Transaction invalid = plainJournal();
  invalid.state = "done";
  EXPECT_EQ(errorOf([&] { store.WriteTransaction(invalid); }), "unsupported update transaction state: done");
  // The stamp is set before validation, so the caller's copy is changed even though the write is
  // refused; the file keeps the earlier journal.
  EXPECT_NE(invalid.updatedAt, fixedTime());
  EXPECT_EQ(readFile(store.TransactionPath()), encode(first));
}

TEST_F(StoreTest, FailedWriteKeepsTheStampAndNamesThePath) {
  // A file where the folder belongs makes the write itself fail, after stamping and validation
  // have passed.
  writeFile(update, "not a folder");
  Transaction journal = plainJournal();
  std::string error = errorOf([&] { store.WriteTransaction(journal); });
  // Only the start is fixed; the rest of the text comes from the failed file operation.
  EXPECT_EQ(error.rfind("persist update state " + store.TransactionPath().string() + ": ", 0), 0u) << error;
  EXPECT_NE(journal.updatedAt, fixedTime());
}

TEST_F(StoreTest, ReadTransactionRefusesBadFiles) {
  EXPECT_THROW(
      {
        try {
          // A missing journal is an error with ENOENT, not an empty journal. The inner catch looks
          // at the code and throws on, so the outer check still sees the type.
          store.ReadTransaction();
        } catch (const std::system_error& error) {
          EXPECT_EQ(error.code().value(), ENOENT);
          throw;
        }
      },
      std::system_error);

  Transaction journal = plainJournal();
  // This file decodes well and is refused by validation, which runs on reading as well as on
  // writing.
  journal.schemaVersion = 2;
  writeFile(store.TransactionPath(), encode(journal));
  EXPECT_EQ(errorOf([&] { store.ReadTransaction(); }), "unsupported update transaction schema: 2");

  writeFile(store.TransactionPath(), "{\"state\": 7}");
  std::string error = errorOf([&] { store.ReadTransaction(); });
  EXPECT_EQ(error.rfind("parse update state " + store.TransactionPath().string() + ": ", 0), 0u) << error;
}

TEST_F(StoreTest, ReadRefusesLinksPipesFoldersAndLargeFilesAtOnce) {
  fs::path valid = folder.path() / "valid.json";
  writeFile(valid, encode(plainJournal()));
  std::string padded = encode(plainJournal());
  // Blanks after the object keep it valid JSON, so size is the sole reason to refuse it.
  padded.resize(kMaxRecordBytes + 1, ' ');
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    // Whether the read throws GuardedReadTooLarge rather than GuardedReadRefused.
    bool tooLarge;
  };
  // The link points to a good journal and is still refused. Opening a fifo that has no writer
  // would normally block, so that case also shows that the read does not hang.
  const Case cases[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(valid, p); }, false},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"large", [&](const fs::path& p) { writeFile(p, padded); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(update);
    fs::create_directories(update);
    c.make(store.TransactionPath());
    if (c.tooLarge) {
      EXPECT_THROW(store.ReadTransaction(), platform::GuardedReadTooLarge);
    } else {
      EXPECT_THROW(store.ReadTransaction(), platform::GuardedReadRefused);
    }
  }
  fs::remove_all(update);
  // Cut to exactly the limit, the same text is accepted: the limit itself is allowed.
  padded.resize(kMaxRecordBytes);
  writeFile(store.TransactionPath(), padded);
  EXPECT_NO_THROW(store.ReadTransaction());
}

TEST_F(StoreTest, CompleteWritesTheJournalThenBothResults) {
  Transaction journal = productJournal();
  Failure failure{"health-failed", "core did not answer", fixedTime()};
  // The caller gives only the state; Complete derives the phase from it, "rollback" here and
  // "commit" below, and sets the completion time in the caller's journal.
  Result result = store.Complete(journal, kStateRolledBack, failure, {"w1"});
  EXPECT_EQ(journal.state, "rolled_back");
  EXPECT_EQ(journal.phase, "rollback");
  ASSERT_TRUE(journal.completedAt);
  EXPECT_EQ(result, resultOf(journal));
  EXPECT_EQ(result.failure, failure);
  EXPECT_EQ(result.warnings, std::vector<std::string>{"w1"});
  EXPECT_EQ(store.ReadTransaction(), journal);
  // Both result files hold the same bytes: one is kept under the identifier, the other is the
  // latest result.
  EXPECT_EQ(readFile(store.ResultPath(journal.transactionID)), encode(result));
  EXPECT_EQ(readFile(store.CurrentResultPath()), encode(result));
  EXPECT_EQ(modeOf(store.CurrentResultPath()), 0600u);

  Transaction committed = plainJournal("second");
  EXPECT_EQ(store.Complete(committed, kStateCommitted, std::nullopt, {}).state, "committed");
  EXPECT_EQ(committed.phase, "commit");
  // By now transaction.json holds the second journal, so this result belongs to the journal on
  // disk.
  EXPECT_EQ(store.ReadResult("second"), resultOf(committed));
}

TEST_F(StoreTest, CompleteRefusesANonTerminalState) {
  Transaction journal = plainJournal();
  EXPECT_EQ(errorOf([&] { store.Complete(journal, kStateTrial, std::nullopt, {}); }),
            "cannot complete update transaction with non-terminal state trial");
  // The state is checked before anything is written, so not even the folder is created.
  EXPECT_FALSE(fs::exists(update));
}

TEST_F(StoreTest, CompleteWithAFailingResultWriteLeavesATerminalJournalOnly) {
  // This blocks the second of the three writes. The journal is already terminal by then and the
  // current result is never reached, a state from which a later read can rebuild the results once
  // the folder can be made.
  writeFile(update / "results", "not a folder");
  Transaction journal = plainJournal();
  std::string error = errorOf([&] { store.Complete(journal, kStateFailed, std::nullopt, {}); });
  EXPECT_EQ(error.rfind("persist update state " + (update / "results" / "plain-1.json").string() + ": ", 0), 0u)
      << error;
  Transaction written = store.ReadTransaction();
  EXPECT_EQ(written.state, "failed");
  EXPECT_TRUE(written.completedAt);
  EXPECT_FALSE(fs::exists(store.CurrentResultPath()));
}

TEST_F(StoreTest, WriteResultRefusesAnIdThatLeavesTheFolder) {
  Result result = resultOf(plainJournal("../x"));
  // State and completion time are filled in so that the identifier is the only thing left to
  // refuse.
  result.state = "committed";
  result.completedAt = fixedTime();
  EXPECT_EQ(errorOf([&] { store.WriteResult(result); }),
            "update result transaction id is not a plain file name: \"../x\"");
  EXPECT_FALSE(fs::exists(update));
}

// The store after `id` completed as committed, with the files then changed by `tamper`.
struct RepairCase {
  const char* name;
  std::function<void(const Store&, Transaction&)> tamper;
  // The error, or none when the stored result comes back.
  std::optional<std::string> error;
  // Whether each file exists after the read, which is checked for failing reads too.
  bool resultFileExpected;
  bool currentFileExpected;
};

TEST_F(StoreTest, ReadResultRepairsAndRebuilds) {
  const RepairCase cases[] = {
      {"intact", [](const Store&, Transaction&) {}, std::nullopt, true, true},
      {"current deleted", [](const Store& s, Transaction&) { fs::remove(s.CurrentResultPath()); }, std::nullopt,
       true, true},
      {"current of another id",
       [](const Store& s, Transaction& j) {
         // The journal on disk is still that of plain-1, so the current result is put back to it.
         // ReadResultKeepsAnotherTransactionsCurrentResult shows the opposite case.
         Result other = resultOf(j);
         other.transactionID = "other";
         writeFile(s.CurrentResultPath(), encode(other));
       },
       std::nullopt, true, true},
      {"current garbage", [](const Store& s, Transaction&) { writeFile(s.CurrentResultPath(), "{"); }, std::nullopt,
       true, true},
      {"both deleted",
       [](const Store& s, Transaction& j) {
         // Only the journal is left, and both files must come back from it with the same bytes.
         fs::remove(s.ResultPath(j.transactionID));
         fs::remove(s.CurrentResultPath());
       },
       std::nullopt, true, true},
      {"results file of another id",
       [](const Store& s, Transaction& j) {
         Result other = resultOf(j);
         other.transactionID = "other";
         writeFile(s.ResultPath(j.transactionID), encode(other));
       },
       std::nullopt, true, true},
      {"results file invalid",
       [](const Store& s, Transaction& j) {
         // "trial" is not a terminal state, so the stored result fails validation and is rebuilt
         // from the journal instead of being returned.
         Result invalid = resultOf(j);
         invalid.state = "trial";
         writeFile(s.ResultPath(j.transactionID), encode(invalid));
       },
       std::nullopt, true, true},
      {"committed without completion",
       [](const Store& s, Transaction& j) {
         fs::remove_all(s.root / "update" / "results");
         fs::remove(s.CurrentResultPath());
         // The write accepts a committed journal without a completion time, so it is the rebuild
         // that has to refuse it. Neither result file is created.
         j.completedAt.reset();
         s.WriteTransaction(j);
       },
       "terminal update transaction has no completion timestamp", false, false},
      {"journal not terminal",
       [](const Store& s, Transaction& j) {
         // The current result still holds a good answer for this identifier, but it is not used as
         // a source: a rebuild relies on the journal alone.
         fs::remove(s.ResultPath(j.transactionID));
         j.state = "trial";
         j.phase = "health";
         s.WriteTransaction(j);
       },
       "update transaction is not terminal: trial", false, true},
      {"journal of another transaction",
       [](const Store& s, Transaction&) {
         fs::remove_all(s.root / "update" / "results");
         // A journal of another transaction cannot stand in for plain-1, so the error of the
         // missing result file comes through.
         Transaction next = plainJournal("next");
         s.WriteTransaction(next);
       },
       "No such file or directory", false, true},
      {"results file names another id and no journal",
       [](const Store& s, Transaction& j) {
         // Without a journal there is nothing to rebuild from. The error names both identifiers,
         // and the mismatched file stays where it is.
         fs::remove(s.TransactionPath());
         Result other = resultOf(j);
         other.transactionID = "other";
         writeFile(s.ResultPath(j.transactionID), encode(other));
       },
       "update result transaction changed: got other, want plain-1", true, true},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so each one starts from a freshly completed transaction.
    fs::remove_all(store.root);
    Transaction journal = plainJournal();
    Result completed = store.Complete(journal, kStateCommitted, std::nullopt, {});
    c.tamper(store, journal);
    if (c.error) {
      // A search instead of an exact match, as some of the expected texts are only part of the
      // message.
      EXPECT_NE(errorOf([&] { store.ReadResult("plain-1"); }).find(*c.error), std::string::npos)
          << errorOf([&] { store.ReadResult("plain-1"); });
    } else {
      EXPECT_EQ(store.ReadResult("plain-1"), completed);
    }
    EXPECT_EQ(fs::exists(store.ResultPath("plain-1")), c.resultFileExpected);
    EXPECT_EQ(fs::exists(store.CurrentResultPath()), c.currentFileExpected);
    if (!c.error) {
      EXPECT_EQ(readFile(store.ResultPath("plain-1")), encode(completed));
      EXPECT_EQ(readFile(store.CurrentResultPath()), encode(completed));
    }
  }
}

TEST_F(StoreTest, ReadResultKeepsAnotherTransactionsCurrentResult) {
  Transaction first = plainJournal("first");
  store.Complete(first, kStateCommitted, std::nullopt, {});
  Transaction second = plainJournal("second");
  Result latest = store.Complete(second, kStateFailed, std::nullopt, {});
  // The first result is still found under its identifier, but the journal and the current result
  // belong to the second; reading the older one must not bring it back as the latest.
  EXPECT_EQ(store.ReadResult("first").transactionID, "first");
  EXPECT_EQ(readFile(store.CurrentResultPath()), encode(latest));
}

TEST_F(StoreTest, ReadResultReportsAFailedRepair) {
  Transaction journal = plainJournal();
  store.Complete(journal, kStateCommitted, std::nullopt, {});
  fs::remove(store.CurrentResultPath());
  // The file inside turns result.json into a folder, which a written file cannot replace. The
  // result under the identifier is intact, yet the read fails because the repair did.
  writeFile(store.CurrentResultPath() / "keep", "x");
  std::string error = errorOf([&] { store.ReadResult("plain-1"); });
  EXPECT_EQ(error.rfind("repair current update result projection: persist update state " +
                            store.CurrentResultPath().string() + ": ",
                        0),
            0u)
      << error;

  // Now the stored result is unreadable as well. It is restored before the current one, so the
  // error names that first step although both are blocked.
  fs::remove_all(update / "results");
  writeFile(update / "results", "not a folder");
  error = errorOf([&] { store.ReadResult("plain-1"); });
  EXPECT_EQ(error.rfind("repair terminal update result: persist update state ", 0), 0u) << error;
}

TEST_F(StoreTest, ReadResultRefusesAnUnsafeIdBeforeAnyPath) {
  Transaction journal = plainJournal("../x");
  journal.macOS->targetAppPath = "/A.app";
  journal.state = "committed";
  journal.phase = "commit";
  journal.completedAt = fixedTime();
  // Writing the journal does not check the form of the identifier, so ReadResult has to do it
  // before it builds a path; results/../x.json would land in the update folder.
  store.WriteTransaction(journal);
  EXPECT_EQ(errorOf([&] { store.ReadResult("../x"); }),
            "update result transaction id is not a plain file name: \"../x\"");
  EXPECT_EQ(tessel::testing::entriesOf(update), std::set<std::string>{"transaction.json"});
  EXPECT_FALSE(fs::exists(store.root / "x.json"));
}

}  // namespace
}  // namespace tessel::updateengine
