/*
 * Prepares an update transaction on disk and launches the arbiter that carries it on.
 * prepareStaging takes the transaction lock, refuses an unfinished journal, copies the new app and
 * the arbiter, and writes the journal last, so that the journal names copies that already exist.
 * The copying steps and the journal get their paths from the same helpers, which depend only on
 * the root, the installed app and the transaction id. startStagedArbiter comes afterwards and
 * works from the root and the returned journal.
 */
#include "internal/updatestaging/staging.h"

#include <system_error>
#include <vector>

#include "base/error.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/secure_random.h"
#include "base/sha256.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/store.h"
#include "internal/updatestaging/detached_start.h"
#include "internal/updatestaging/messages.h"
#include "platform/atomic_file.h"
#include "platform/create_folders.h"
#include "platform/guarded_read.h"
#include "platform/info_plist.h"

namespace tessel::updatestaging {

namespace fs = std::filesystem;
using updateengine::fillIn;
using updateengine::Transaction;
using updateengine::wrapIn;

namespace {

// The largest arbiter program copied (a sanitised build is some tens of megabytes).
constexpr std::size_t kMaxArbiterBytes = std::size_t{1} << 30;

// What the journal binds of one build.
struct BuildFacts {
  std::string bundleIdentifier;
  std::string version;
  std::string runtimeVersion;
  std::string sourceCommit;
};

BuildFacts readBuild(const fs::path& bundle) {
  try {
    base::Json info = platform::readInfoPlist(bundle / "Contents" / "Info.plist");
    // A member that gives no string becomes empty text and does not stop the staging here, whereas
    // a failure to read the plist does.
    auto text = [&](const char* key) { return base::stringMember(info, key).value_or(""); };
    return {text("CFBundleIdentifier"), text("CFBundleShortVersionString"), text("KestrelRuntimeVersion"),
            text("TesselSourceCommit")};
  } catch (const std::exception& error) {
    throw wrapIn(kReadBundle, {bundle.string()}, error);
  }
}

// For /Applications/Kestrel.app and the id 0a1b this gives /Applications/.Kestrel.app.trial.0a1b.
// The path must not end in a slash, because filename() would then be empty.
fs::path trialPathOf(const fs::path& installedApp, const std::string& transactionID) {
  return installedApp.parent_path() / ("." + installedApp.filename().string() + ".trial." + transactionID);
}

fs::path arbiterCopyPath(const fs::path& root, const std::string& transactionID) {
  return root / "update" / "arbiters" / transactionID / "kestrel-arbiter";
}

// A valid journal there that has not ended still belongs to a transaction an arbiter must
// finish; an unreadable one no arbiter can carry on.
void requireNoOpenTransaction(const updateengine::Store& store) {
  std::optional<Transaction> existing;
  try {
    existing = store.ReadTransaction();
  } catch (const std::exception&) {
    return;
  }
  if (!updateengine::isTerminalState(existing->state)) {
    throw base::Error(fillIn(kTransactionOpen, {existing->transactionID}));
  }
}

void copyTrialApp(const fs::path& newApp, const fs::path& trialPath) {
  // symlink_status looks at the link itself, so even a link that points nowhere counts as taken; a
  // check that follows links would call that path free.
  if (fs::symlink_status(trialPath).type() != fs::file_type::not_found) {
    throw base::Error(fillIn(kTrialPathTaken, {trialPath.string()}));
  }
  try {
    // Links are copied as links, since following them would change the layout of a signed bundle.
    // Whatever a failed copy has written stays there, so another try with the same id is refused
    // as a taken path.
    fs::copy(newApp, trialPath, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  } catch (const std::exception& error) {
    throw wrapIn(kCopyTrialApp, {}, error);
  }
}

// Copies the arbiter and gives the digest of the bytes written.
std::string copyArbiter(const fs::path& installedApp, const fs::path& root, const std::string& transactionID) {
  try {
    platform::ReadPolicy policy;
    policy.maxBytes = kMaxArbiterBytes;
    std::string bytes = platform::readFile(installedApp / "Contents" / "Helpers" / "kestrel-arbiter", policy);
    // The parent comes before its child. The transaction's own folder is not in this list; it is
    // left to createParents in the write below.
    for (const fs::path& folder : {root / "update", root / "update" / "arbiters"}) {
      platform::createPrivateFolder(folder);
    }
    platform::AtomicWriteOptions options;
    options.mode = 0700;
    options.createParents = true;
    options.privateFolder = true;
    platform::writeFileAtomically(arbiterCopyPath(root, transactionID), bytes, options);
    // Hashed from memory, not from either file, so a change to the installed arbiter in the
    // meantime cannot make the digest and the copy disagree.
    return base::sha256Hex(bytes);
  } catch (const std::exception& error) {
    throw wrapIn(kCopyArbiter, {}, error);
  }
}

}  // namespace

std::string newTransactionID() { return base::hexEncode(base::secureRandomBytes(16)); }

// Takes the request as settled: it neither fills in an empty id nor adopts the store's form of the
// root, as prepareStaging does beforehand. With other values the journal would name paths where
// nothing was copied.
Transaction stagedJournal(const StagingRequest& request, const std::string& arbiterSHA256) {
  BuildFacts source = readBuild(request.installedApp);
  BuildFacts target = readBuild(request.newApp);
  Transaction journal;
  journal.schemaVersion = updateengine::kSchemaVersion;
  journal.transactionID = request.transactionID;
  journal.platform = updateengine::kPlatformDarwin;
  journal.sourceVersion = source.version;
  journal.targetVersion = target.version;
  journal.state = updateengine::kStateStaged;
  journal.phase = updateengine::kPhaseStage;
  journal.startedAt = updateengine::nowUTC();
  // Copied, not asked for again, so that a new journal has two equal times.
  journal.updatedAt = journal.startedAt;
  updateengine::MacOSPlan& plan = journal.macOS.emplace();
  plan.sourceArbiterPath = arbiterCopyPath(request.root, request.transactionID).string();
  // The target is the place to be replaced, hence the installed app. Of the new bundle the journal
  // records the trial copy, not the path it came from.
  plan.targetAppPath = request.installedApp.string();
  plan.trialAppPath = trialPathOf(request.installedApp, request.transactionID).string();
  plan.handoffPath = (request.root / "update-handoff.json").string();
  plan.resultPath = (request.root / "update-result.json").string();
  plan.serviceStatePath = (request.root / "update-services.json").string();
  plan.healthURL = request.healthURL;
  plan.appWasRunning = request.appWasRunning;
  plan.coreWasEnabled = request.coreWasEnabled;
  plan.tunnelEnabled = request.tunnelEnabled;
  plan.productNamespace = source.bundleIdentifier;
  plan.sourceCommit = source.sourceCommit;
  plan.targetCommit = target.sourceCommit;
  plan.sourceRuntimeVersion = source.runtimeVersion;
  plan.targetRuntimeVersion = target.runtimeVersion;
  plan.sourceArbiterSHA256 = arbiterSHA256;
  return journal;
}

Transaction prepareStaging(const StagingRequest& given) {
  StagingRequest request = given;
  if (request.transactionID.empty()) request.transactionID = newTransactionID();
  updateengine::Store store = updateengine::NewStore(request.root.string());
  // From here on the store's form of the root is used, so the journal's paths and the arbiter's
  // copy are built from the same text.
  request.root = store.root;
  // Taken before the journal is read and kept until the new one is written. Otherwise two stagings
  // could both find no open transaction and overwrite each other's journal. A lock held elsewhere
  // is an error at once.
  std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
  if (!lock) throw base::Error(fillIn(kArbiterRunning, {store.root.string()}));
  requireNoOpenTransaction(store);
  copyTrialApp(request.newApp, trialPathOf(request.installedApp, request.transactionID));
  std::string digest = copyArbiter(request.installedApp, store.root, request.transactionID);
  Transaction journal = stagedJournal(request, digest);
  store.WriteTransaction(journal);
  // The running arbiter holds this same lock, so it has to be free before startStagedArbiter is
  // called with the result.
  lock->Release();
  return journal;
}

pid_t startStagedArbiter(const fs::path& root, const Transaction& journal) {
  try {
    // A journal without a macOS plan gives an empty path. That is not absolute, so startDetached
    // refuses it with EINVAL before any fork, and the caller gets the same wrapped error as for
    // other failed starts.
    std::string program = journal.macOS ? journal.macOS->sourceArbiterPath : "";
    return startDetached(program, {"--root", root.string(), "--transaction-id", journal.transactionID});
  } catch (const std::exception& error) {
    throw wrapIn(kStartArbiter, {}, error);
  }
}

}  // namespace tessel::updatestaging
