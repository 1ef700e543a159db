// The in-app update against a started release-server over real TLS, the real platform tools and
// images, recording services and a Core script in the running bundle.
#include "update/app_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "base/cancellation.h"
#include "base/json.h"
#include "base/secure_random.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/test_certificates.h"
#include "bundle/bundle_signing.h"
#include "net/local_url_session_http_client.h"
#include "platform/read_only_volume.h"
#include "standins/platform-tools/disk_image.h"
#include "standins/release-server/testing/release_server_process.h"
#include "standins/testing/release_bundle.h"
#include "update/bundle_location.h"
#include "update/testing/recording_update_services.h"
#include "update/tests/staging_fixture.h"
#include "update/transaction_journal.h"
#include "update/update_error.h"
#include "update/update_files.h"
#include "update/update_state_files.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standins::release::testing::ReleaseServerProcess;
using standins::release::testing::releaseServerHosts;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using update::testing::RecordedServices;
using Kind = TesselUpdateError::Kind;
using Lines = std::vector<std::string>;
using Progress = std::vector<TesselUpdateProgress>;

// The other builds in these tests have commits of forty times 'b' or 'c', so one letter tells the
// builds apart.
const std::string kRunningCommit(40, 'a');

// How one apply ended.
struct Ending {
  // At most one handler in apply() runs, so exactly one of the four outcomes is set: this one when
  // the update returned a value, otherwise the kind, cancelled or otherError.
  std::optional<bool> result;
  std::optional<Kind> updateError;
  bool cancelled = false;
  bool otherError = false;
  // what() of the error, for the test's output.
  std::string message;
};

class AppUpdateTest : public testing::StagingFixture {
 public:
  // The members declared below are already initialised when this body runs, so it can use paths,
  // services and settings. It starts no server: a test that needs one publishes first and then
  // calls startServer().
  AppUpdateTest() {
    fs::create_directories(home / "Applications");
    // Only the parent is created. The application support folder itself stays absent, so a test
    // can take its existence as proof that the update wrote something.
    fs::create_directories(paths.applicationSupportDirectory().parent_path());
    fs::create_directories(serverRoot);
    bundle::assembleBundle(standins::testing::releaseBundleLayout(
        paths.appBundle, config::DesktopProductIdentity::test(), "1.4.2", kRunningCommit, programs));
    installCore(paths.appBundle);
    services->status.coreRegistered = true;
    settings.services = update::testing::recordingServicesFactory(services);
    settings.tools = platform::buildToolPaths();
    settings.log = std::make_shared<platform::CapturingSystemLog>();
    settings.processRunner = std::make_shared<platform::LiveProcessRunner>();
    settings.loopbackHTTP = std::make_shared<net::LocalURLSessionHTTPClient>();
    // Longer than the 30 s for which the watcher in the stop test looks for a partial download.
    executor.setOutsideWorkTimeout(60s);
  }

  // A Core that notes its arguments, its HOME and the freeze record it finds, refuses a staged
  // path that is not a bundle, and exits with the status in coreStatus() (0 without).
  void installCore(const fs::path& bundle) const {
    // Each call is logged, but only --staged-app enters the if block. A --finalize call falls past
    // it and exits with 0, whatever core-status holds. The record is copied during the call, so a
    // test can compare what the Core saw with what is left afterwards. Single quotes keep paths
    // with spaces whole.
    std::string script = "#!/bin/sh\n"
                         "echo \"$@\" >> '" + coreCalls().string() + "'\n"
                         "if [ \"$2\" = --staged-app ]; then\n"
                         "  echo \"$HOME\" > '" + (home / "core-home").string() + "'\n"
                         "  cp '" + paths.updateServiceStateFile().string() + "' '" +
                         recordAtUpdate().string() + "'\n"
                         "  [ -d \"$3/Contents/MacOS\" ] || exit 3\n"
                         "  exit $(cat '" + coreStatus().string() + "' 2>/dev/null || echo 0)\n"
                         "fi\n";
    writeFile(bundle / "Contents" / "Helpers" / "kestrel", script, 0755);
  }
  fs::path coreCalls() const { return home / "core-calls"; }
  fs::path coreStatus() const { return home / "core-status"; }
  fs::path recordAtUpdate() const { return home / "record-at-update"; }

  // Publishes an image of the test bundle of commit b…b, larger than one download chunk.
  void publishNewerImage() {
    fs::path bundle = addTestBundle('b');
    // Random bytes do not compress, so the packed image cannot shrink much below these 524,288
    // bytes. The stop test needs that, because it stalls the transfer at 200,000.
    writeFile(bundle / "Contents" / "Resources" / "payload.bin",
              base::secureRandomBytes(512 * 1024), 0644);
    // Sealing comes after the payload is written, since a file added later would not be part of
    // what was sealed, and before the image is packed from the result.
    bundle::sealBundle(bundle, bundleIdentifier(running.environment));
    artifact = testArtifact('b');
    standins::packDiskImage(volume, serverRoot / artifact.filename);
    std::string bytes = readFile(serverRoot / artifact.filename);
    // Size and hash are taken from the packed file itself, so the manifest matches the bytes in
    // the server's folder. Repacking the image means computing both again.
    artifact.size = static_cast<std::int64_t>(bytes.size());
    artifact.sha256 = base::sha256Hex(bytes);
    writeManifest();
  }
  // Publishes a manifest whose current image is the running build's own.
  void publishNothingNewer() {
    // No image is put in the server's folder here; the manifest alone has to be enough for the
    // update to end with false.
    artifact = testArtifact('a');
    writeManifest();
  }
  // Writes whatever artifact holds at this moment, so artifact must be complete before the call.
  void writeManifest() const {
    base::Json manifest = {{"environment", "test"}, {"current", artifact.json()}};
    writeFile(serverRoot / "release-artifact.json", manifest.dump());
  }
  void startServer() {
    // The server has to exist before the next line, which asks it where to connect. The client is
    // given the test CA because the server's certificate is made by the fixture.
    server.emplace(home, serverRoot, certificates, temp.path() / "server.log");
    settings.download.session = {certificates.caFile, server->connectTo()};
  }

  // Runs one update to its end on the calling thread and turns the way it ended into an Ending.
  // whileRunning, if given, runs at the same time on a second thread and may cancel through the
  // handle.
  Ending apply(const std::function<void(base::SpawnHandle<bool>&)>& whileRunning = {}) {
    TesselUpdateProgressCallback onProgress = [this](TesselUpdateProgress value) {
      // The list is not cleared between calls, so a test that applies several times sees the
      // reports of all of them together.
      progress.push_back(value);
    };
    base::SpawnHandle<bool> handle =
        base::spawn(executor, TesselAppUpdate::apply(paths, onProgress, settings));
    std::thread watcher;
    // The watcher must start first, because runUntilIdle() keeps this thread busy while the update
    // runs.
    if (whileRunning) watcher = std::thread([&] { whileRunning(handle); });
    executor.runUntilIdle();
    // Joined before the result is read: the watcher holds references to handle and whileRunning,
    // and destroying a thread that is still joinable would terminate the process.
    if (watcher.joinable()) watcher.join();
    Ending ending;
    // An EXPECT, as the ASSERT macros return without a value and cannot be used in a function that
    // returns an Ending.
    EXPECT_TRUE(handle.done());
    // The handler for std::exception stands last, since it would otherwise catch the more specific
    // errors too.
    try {
      ending.result = handle.result();
    } catch (const TesselUpdateError& error) {
      ending.updateError = error.kind();
      ending.message = error.what();
    } catch (const base::CancellationError&) {
      ending.cancelled = true;
    } catch (const std::exception& error) {
      ending.otherError = true;
      ending.message = error.what();
    }
    return ending;
  }

  // The staging folders left in the update root.
  std::vector<std::string> stagingLeft() const {
    // A root that was never created and one that is empty both give an empty list, so the tests
    // accept either.
    if (!fs::exists(stagingRoot(paths))) return {};
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(stagingRoot(paths))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  Lines serviceChanges() const {
    Lines changes;
    for (const std::string& call : services->calls()) {
      // These three calls are queries. Leaving them out lets a test compare the exact order of the
      // calls that change something, however often the update asks for the state.
      if (call != "status" && call != "tunnelRegistered" && call != "processIDs") {
        changes.push_back(call);
      }
    }
    return changes;
  }

  // Canonical because a bundle reached through a symbolic link is refused, and the temporary
  // folder's own path may contain one. Members are initialised in the order of declaration, so
  // home must stay above paths.
  fs::path home = fs::canonical(temp.path()) / "home";
  fs::path serverRoot = temp.path() / "server";
  config::AppPaths paths{home, home / "Applications" / "Tessel Test.app",
                         config::DesktopProductIdentity::test()};
  tessel::testing::TestCertificateFiles certificates =
      tessel::testing::makeTestCertificateFiles(temp.path() / "tls", releaseServerHosts());
  std::optional<ReleaseServerProcess> server;
  TesselReleaseArtifact artifact;
  std::shared_ptr<RecordedServices> services = std::make_shared<RecordedServices>();
  UpdateSettings settings;
  base::ManualExecutor executor;
  Progress progress;
};

// A copy of the running bundle at `bundle`, with the same Core.
void copyBundle(const fs::path& from, const fs::path& to) {
  // With copy_symlinks, links inside the bundle stay links instead of becoming copies of what they
  // point to.
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

TEST_F(AppUpdateTest, ABundleThatCannotBeReplacedInPlaceWritesNothing) {
  struct Case {
    const char* name;
    std::function<fs::path(AppUpdateTest&)> bundle;
  };
  const std::vector<Case> cases = {
      {"reached through a symbolic link",
       [](AppUpdateTest& t) {
         // The link is the parent folder, not the bundle, so looking only at the last part of the
         // path would miss it.
         fs::create_directory_symlink(t.home / "Applications", t.home / "Linked");
         return t.home / "Linked" / "Tessel Test.app";
       }},
      {"translocated",
       [](AppUpdateTest& t) {
         // An ordinary copy in writable folders: only its path, with the AppTranslocation folder
         // macOS uses for such bundles, sets it apart.
         fs::path bundle = t.home / "private" / "AppTranslocation" / "0A1B" / "d" / "Tessel Test.app";
         copyBundle(t.paths.appBundle, bundle);
         return bundle;
       }},
      {"on a read-only volume",
       [](AppUpdateTest& t) {
         fs::path volume = t.home / "Volumes" / "Tessel";
         copyBundle(t.paths.appBundle, volume / "Tessel Test.app");
         std::string image = (t.home / "Tessel.dmg").string();
         // The attribute is set on the volume's folder, not on the bundle, so the check has to
         // look above the bundle to find it. The image file it names is never created.
         EXPECT_EQ(::setxattr(volume.c_str(), platform::kAttachedImageAttribute, image.data(),
                              image.size(), 0),
                   0);
         return volume / "Tessel Test.app";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // paths.appBundle is not put back between cases, so each case starts from the bundle of the
    // one before: the second copies through the link, the third copies the translocated bundle.
    paths.appBundle = c.bundle(*this);

    Ending ending = apply();

    EXPECT_EQ(ending.updateError, Kind::unsafeLocation);
    // The refusal has to come before the first write, the building of the services and the first
    // progress report. All three are shared by the cases, so a trace left by one also fails the
    // later ones.
    EXPECT_FALSE(fs::exists(paths.applicationSupportDirectory()));
    EXPECT_TRUE(services->builtFor().empty());
    EXPECT_TRUE(progress.empty());
  }
}

// The writability test as another user sees it: a child dropped to uid 65534 runs the check.
TEST_F(AppUpdateTest, TheBundleAndItsFolderMustBothBeWritableByTheUser) {
  // Changing owners and dropping to another uid need root's privileges, and root passes permission
  // checks that an ordinary user fails. The check therefore runs in a child that has given them
  // up.
  constexpr uid_t kNobody = 65534;
  // The child needs to pass through these two folders to reach the bundle. If they were closed to
  // others, even the case that should succeed would fail.
  fs::permissions(temp.path(), fs::perms(0755));
  fs::permissions(home, fs::perms(0755));
  struct Case {
    const char* name;
    bool folderOwned;
    bool bundleOwned;
    bool replaceable;
  };
  const Case cases[] = {
      {"both the user's", true, true, true},
      {"folder not writable", false, true, false},
      {"bundle not writable", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = home / "Applications";
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwned ? kNobody : 0, 0), 0);
    // Only the bundle's top folder changes owner, not its contents.
    ASSERT_EQ(::chown(paths.appBundle.c_str(), c.bundleOwned ? kNobody : 0, 0), 0);
    pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid the process may no longer change it. Status 2
      // keeps a failed drop apart from the answer of the check, which is 0 or 1; 3 and 4 mark
      // unexpected errors. Using _exit keeps the child from running the parent's exit handlers and
      // test teardown.
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      try {
        requireReplaceableLocation(paths.appBundle);
        ::_exit(0);
      } catch (const TesselUpdateError& error) {
        ::_exit(error.kind() == Kind::unsafeLocation ? 1 : 3);
      } catch (...) {
        ::_exit(4);
      }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.replaceable ? 0 : 1);
  }
}

TEST_F(AppUpdateTest, NothingNewerReportsCheckingAndLeavesNoStaging) {
  publishNothingNewer();
  startServer();

  Ending ending = apply();

  EXPECT_EQ(ending.result, false) << ending.message;
  // Comparing the whole list also shows that no download was reported.
  EXPECT_EQ(progress, Progress{TesselUpdateProgress::checking()});
  EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
  EXPECT_TRUE(services->builtFor().empty());
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
}

// What an earlier transaction left decides whether an update may start; nothing newer is
// offered, so a journal that passes ends in false.
TEST_F(AppUpdateTest, OnlyAFinishedTransactionOfThisBuildLetsAnUpdateStart) {
  publishNothingNewer();
  startServer();
  const fs::path trial = home / "Applications" / ".Tessel Test.app.trial.0123";
  // As "committed" this journal passes: its source commit is the running one and the trial bundle
  // does not exist. The cases below start from it, and most change a single detail.
  auto journal = [&](const std::string& state) {
    return base::Json{{"schema_version", 1},
                      {"transaction_id", "0123456789abcdef0123456789abcdef"},
                      {"platform", "darwin"},
                      {"state", state},
                      {"macos",
                       {{"source_arbiter_path", "/arbiters/kestrel-arbiter"},
                        {"product_namespace", "app.tessel.test"},
                        {"target_app_path", paths.appBundle.string()},
                        {"trial_app_path", trial.string()},
                        {"source_commit", kRunningCommit},
                        {"target_commit", std::string(40, 'b')}}}};
  };
  struct Case {
    const char* name;
    std::function<std::string()> text;
    std::function<void()> arrange;
    std::optional<bool> result;
    std::optional<Kind> error;
    bool otherError;
  };
  const std::vector<Case> cases = {
      {"committed, trial gone", [&] { return journal("committed").dump(); }, {}, false, {}, false},
      {"rolled back, running build the target",
       [&] {
         // Here the running commit is the target and the source is c…c, so a match with either of
         // the two commits is enough.
         base::Json j = journal("rolled_back");
         j["macos"]["source_commit"] = std::string(40, 'c');
         j["macos"]["target_commit"] = kRunningCommit;
         return j.dump();
       },
       {}, false, {}, false},
      {"committed, trial bundle still there", [&] { return journal("committed").dump(); },
       [&] { fs::create_directories(trial); }, {}, Kind::needsAttention, false},
      {"committed, no trial path",
       [&] {
         base::Json j = journal("committed");
         j["macos"].erase("trial_app_path");
         return j.dump();
       },
       {}, {}, Kind::needsAttention, false},
      {"trial", [&] { return journal("trial").dump(); }, {}, {}, Kind::needsAttention, false},
      {"staged", [&] { return journal("staged").dump(); }, {}, {}, Kind::needsAttention, false},
      {"rolling back", [&] { return journal("rolling_back").dump(); }, {}, {}, Kind::needsAttention, false},
      {"failed", [&] { return journal("failed").dump(); }, {}, {}, Kind::needsAttention, false},
      {"naming neither commit",
       [&] {
         base::Json j = journal("committed");
         // The source becomes c…c and the target stays b…b, so neither equals the running a…a.
         j["macos"]["source_commit"] = std::string(40, 'c');
         return j.dump();
       },
       {}, {}, Kind::needsAttention, false},
      {"of the other identity",
       [&] {
         base::Json j = journal("committed");
         j["macos"]["product_namespace"] = "app.tessel";
         return j.dump();
       },
       {}, {}, Kind::needsAttention, false},
      {"of another bundle",
       [&] {
         base::Json j = journal("committed");
         // The bundle name is the same and only the folder differs, so the whole path has to be
         // compared.
         j["macos"]["target_app_path"] = "/Applications/Tessel Test.app";
         return j.dump();
       },
       {}, {}, Kind::needsAttention, false},
      {"undecodable", [] { return std::string("{\"schema_version\": 1"); }, {}, {},
       Kind::needsAttention, false},
      {"readable by others", [&] { return journal("committed").dump(); },
       [&] { ::chmod(DesktopUpdateTransactionRecovery::journalPath(paths).c_str(), 0644); }, {}, {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh. The Core's log has to go as well, since the script appends and a
    // second case would otherwise find two finalize lines.
    fs::remove_all(paths.applicationSupportDirectory());
    fs::remove_all(trial);
    fs::remove(coreCalls());
    fs::path file = DesktopUpdateTransactionRecovery::journalPath(paths);
    fs::create_directories(file.parent_path());
    fs::permissions(paths.applicationSupportDirectory(), fs::perms::owner_all);
    fs::permissions(file.parent_path(), fs::perms::owner_all);
    writeFile(file, c.text(), 0600);
    // Runs after the journal is written, because one case changes that file's mode. The text is
    // read only afterwards, to show that the update left it as it was.
    if (c.arrange) c.arrange();
    std::string before = readFile(file);

    Ending ending = apply();

    EXPECT_EQ(ending.result, c.result) << ending.message;
    EXPECT_EQ(ending.updateError, c.error);
    EXPECT_EQ(ending.otherError, c.otherError);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
    // The Core's finalize ran for every journal before the check.
    EXPECT_EQ(readFile(coreCalls()), "tessel-update --finalize\n");
  }
}

TEST_F(AppUpdateTest, AStopDuringTheDownloadLeavesNoStagingAndNoRecord) {
  publishNewerImage();
  startServer();
  // The image stops flowing part-way, so the stop arrives during the transfer.
  server->setKnobs({{"/" + artifact.filename, {{"stall_after", 200000}}}});

  Ending ending = apply([&](base::SpawnHandle<bool>& handle) {
    // If no partial file appears in time, the watcher returns without cancelling, so the join in
    // apply() can still complete and the check of cancelled fails.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ignored;
      // The staging root may not exist yet. With the error code the iterator is then simply empty,
      // and the loop tries again 20 ms later.
      for (const auto& entry : fs::recursive_directory_iterator(stagingRoot(paths), ignored)) {
        if (entry.is_regular_file(ignored) && entry.file_size(ignored) >= 65536) {
          handle.cancel();
          return;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  EXPECT_TRUE(ending.cancelled);
  EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
  EXPECT_TRUE(services->builtFor().empty());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().stage, TesselUpdateProgress::Stage::downloading);
}

TEST_F(AppUpdateTest, ACoreThatRefusesTheBundleRestoresTheServices) {
  publishNewerImage();
  startServer();
  // The script reads this only for --staged-app, after it has accepted the path as a bundle, so
  // the refusal is the Core's own status 1.
  writeFile(coreStatus(), "1");

  Ending ending = apply();

  EXPECT_EQ(ending.updateError, Kind::invalidArtifact) << ending.message;
  EXPECT_FALSE(fs::exists(paths.updateServiceStateFile()));
  // The first two calls take the services down for the update and the last two bring them back, in
  // this order.
  EXPECT_EQ(serviceChanges(), (Lines{"setTunnelEnabled(false)", "stop",
                                     "restoreRegistrations(true, false)",
                                     "recoverServices(true, false)"}));
  EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
  EXPECT_EQ(progress.back(), TesselUpdateProgress::installing());
}

TEST_F(AppUpdateTest, AnAcceptedBundleLeavesTheRecordLockedAndNoStaging) {
  publishNewerImage();
  startServer();

  Ending ending = apply();

  ASSERT_EQ(ending.result, true) << ending.message;
  DesktopUpdateServiceState record = decodeUpdateServiceState(readFile(paths.updateServiceStateFile()));
  EXPECT_EQ(record.updateLocked, true);
  EXPECT_EQ(record.sourceCommit, kRunningCommit);
  // The copy was made by the script while it ran, so equality shows that the record was in place
  // before the Core started and was not changed afterwards.
  EXPECT_EQ(decodeUpdateServiceState(readFile(recordAtUpdate())), record);
  EXPECT_EQ(stagingLeft(), std::vector<std::string>{});
  EXPECT_EQ(serviceChanges(), (Lines{"setTunnelEnabled(false)", "stop"}));
  EXPECT_EQ(services->builtFor(), std::vector<config::AppPaths>{paths});

  std::string calls = readFile(coreCalls());
  std::string prefix = "tessel-update --staged-app " + stagingRoot(paths).string() + "/";
  // rfind from position 0 matches only at the very start, so the staged call is the first line of
  // the log and no --finalize came before it. The staging folder's name varies and is left
  // unchecked.
  EXPECT_EQ(calls.rfind(prefix, 0), 0u) << calls;
  EXPECT_NE(calls.find("/Tessel Test.app\n"), std::string::npos) << calls;
  EXPECT_EQ(readFile(home / "core-home"), home.string() + "\n");

  // checking, downloading from 0 up to 1, verifying, installing.
  ASSERT_GE(progress.size(), 6u);
  EXPECT_EQ(progress[0], TesselUpdateProgress::checking());
  EXPECT_EQ(progress[1], TesselUpdateProgress::downloading(0));
  std::size_t last = progress.size() - 1;
  EXPECT_EQ(progress[last - 2], TesselUpdateProgress::downloading(1));
  EXPECT_EQ(progress[last - 1], TesselUpdateProgress::verifying());
  EXPECT_EQ(progress[last], TesselUpdateProgress::installing());
  // Covers the reports after downloading(0) up to and including downloading(1). With six reports i
  // takes 2 and 3. Each fraction must exceed the one before, so repeated values fail as well.
  for (std::size_t i = 2; i + 2 < progress.size(); ++i) {
    EXPECT_EQ(progress[i].stage, TesselUpdateProgress::Stage::downloading);
    EXPECT_GT(progress[i].fraction, progress[i - 1].fraction);
  }
}

}  // namespace
}  // namespace tessel::update
