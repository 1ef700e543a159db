/*
 * Builds a small installation in a temporary HOME and stages an update transaction in it for the
 * recovery to work on. The constructor sets HOME, lays out the folders and installs a signed
 * arbiter; a test then writes a journal and knobs, calls recover() or a larger entry point, and
 * reads back the journal, the arbiter's run file, the codesign calls and the log. All of this
 * passes through files, because the arbiter and codesign run as separate processes. HOME belongs
 * to the whole process, so two worlds must not overlap.
 */
#include "update/tests/recovery_world.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <stdexcept>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"

namespace tessel::update::testing {

namespace fs = std::filesystem;
namespace recovery = DesktopUpdateTransactionRecovery;

namespace {

// HOME is read at each call, so this points into the world's folder only after the constructor has
// set it.
fs::path standinState() { return fs::path(::getenv("HOME")) / ".tessel-standins"; }

}  // namespace

RecoveryWorld::RecoveryWorld() {
  if (const char* home = ::getenv("HOME")) previousHome_ = home;
  // Resolved because a temporary folder may be reached through a symbolic link, and paths written
  // to the journal should have one spelling.
  const fs::path home = fs::canonical(folder_.path());
  ::setenv("HOME", home.c_str(), 1);
  paths = {home, home / "Applications" / "Tessel Test.app", config::DesktopProductIdentity::test()};
  root = paths.applicationSupportDirectory();
  fs::create_directories(root / "update");
  ::chmod((root / "update").c_str(), 0700);
  // Needs paths, since copy() derives the arbiter's place from them.
  installArbiter(copy());

  log = std::make_shared<platform::CapturingSystemLog>();
  settings.log = log;
  settings.tools = platform::buildToolPaths();
  settings.processRunner = std::make_shared<platform::LiveProcessRunner>();
  standins::recordCallsIn(standinState());
}

RecoveryWorld::~RecoveryWorld() {
  // The members are destroyed after this body, so HOME stops naming the temporary folder before
  // the folder goes.
  if (previousHome_) ::setenv("HOME", previousHome_->c_str(), 1);
}

fs::path RecoveryWorld::copy() const {
  return recovery::expectedArbiterPath(paths, kTransactionID);
}

// The digest is taken from the copy as it is now. After another installArbiter on that path, an
// older journal no longer matches and this must be called again.
base::Json RecoveryWorld::journal(const std::string& state) const {
  const std::string bundle = paths.appBundle.string();
  return {{"schema_version", 1},
          {"transaction_id", kTransactionID},
          {"platform", "darwin"},
          {"state", state},
          {"macos",
           {{"source_arbiter_path", copy().string()},
            {"source_arbiter_sha256", base::sha256Hex(tessel::testing::readFile(copy()))},
            {"product_namespace", "app.tessel.test"},
            {"target_app_path", bundle},
            {"trial_app_path", (paths.appBundle.parent_path() /
                                (".Tessel Test.app.trial." + kTransactionID)).string()},
            {"source_commit", kSourceCommit},
            {"target_commit", kTargetCommit}}}};
}

// Written without any check, so that tests can store journals the recovery has to refuse.
void RecoveryWorld::writeJournal(const base::Json& journal) const {
  tessel::testing::writeFile(recovery::journalPath(paths), journal.dump(), 0600);
}

std::optional<base::Json> RecoveryWorld::journalOnDisk() const {
  fs::path file = recovery::journalPath(paths);
  if (!fs::exists(file)) return std::nullopt;
  return base::parseJson(tessel::testing::readFile(file));
}

void RecoveryWorld::installArbiter(const fs::path& path, const std::string& identifier,
                                   const std::optional<std::string>& certificateLeaf,
                                   const fs::path& program) const {
  fs::create_directories(path.parent_path());
  // Overwrites, so a test can replace the constructor's arbiter with another program or signature.
  fs::copy_file(program, path, fs::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  std::vector<std::string> arguments = {"--sign", "-", "--identifier", identifier};
  if (certificateLeaf) arguments.insert(arguments.end(), {"--certificate-leaf", *certificateLeaf});
  arguments.push_back(path.string());
  platform::ProcessExecution signing =
      platform::LiveProcessRunner().run(platform::buildToolPaths().codesign, arguments, {}, 10.0);
  // Thrown so that no test goes on with an unsigned arbiter and takes the recovery's refusal for
  // the expected one.
  if (signing.status != 0) throw std::runtime_error("signing failed: " + signing.output);
}

void RecoveryWorld::arbiterKnobs(const base::Json& knobs) const {
  tessel::testing::writeFile(root / "fake-arbiter-knobs.json", knobs.dump());
}

std::optional<base::Json> RecoveryWorld::arbiterRun() const {
  fs::path file = root / "fake-arbiter-run.json";
  if (!fs::exists(file)) return std::nullopt;
  return base::parseJson(tessel::testing::readFile(file));
}

std::vector<std::vector<std::string>> RecoveryWorld::codesignCalls() const {
  std::vector<std::vector<std::string>> calls;
  for (const base::Json& call : standins::recordedCalls(standinState())) {
    if (call.value("program", "") != "codesign") continue;
    std::vector<std::string> argv = call.at("argv").get<std::vector<std::string>>();
    // The world's own signing is not a check.
    if (argv.size() > 1 && argv[1] == "--sign") continue;
    calls.emplace_back(argv.begin() + 1, argv.end());
  }
  return calls;
}

void RecoveryWorld::toolKnobs(const base::Json& knobs) const {
  standins::writeKnobs(standinState(), knobs);
}

recovery::Outcome RecoveryWorld::recover(std::chrono::duration<double> timeout) const {
  // A journal must be on disk: the optional is dereferenced unchecked.
  return recover(*journalOnDisk(), timeout);
}

recovery::Outcome RecoveryWorld::recover(const base::Json& transaction,
                                         std::chrono::duration<double> timeout) const {
  // The transaction goes through its text form and the real decoder. It may differ from the
  // journal on disk, which is how a test can hand over an outdated one.
  return recovery::recoverNonTerminalTransaction(
      paths, decodeTransactionEnvelope(transaction.dump()), timeout, settings);
}

std::vector<std::string> RecoveryWorld::logLines() const { return log->lines(); }

}  // namespace tessel::update::testing
