/*
 * Checks how a launchd property list becomes a JobDefinition and which lists are refused. The
 * JobDefinitionTest cases hand dictionaries and invented paths to jobDefinitionFromDictionary,
 * bundleOfDefinition and their helpers. The JobDefinitionFileTest cases write a plist into a
 * temporary bundle and go through readJobDefinition, and resolveProgram where a program is
 * expected, because links, folders and missing files need a real file system. A refusal is a
 * thrown DefinitionError, and the tests look for a telling fragment of its text, so the rest of
 * the wording may change.
 */
#include "standins/tessel-launchd/job_definition.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "platform/plist_writer.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;

// A bundle "<folder>/Test.app" with an executable Contents/Helpers/job.
class JobDefinitionFileTest : public ::testing::Test {
 protected:
  JobDefinitionFileTest() {
    fs::create_directories(agents());
    fs::create_directories(bundle() / "Contents" / "Helpers");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its permissions change.
    std::ofstream(bundle() / "Contents" / "Helpers" / "job") << "#!job\n";
    fs::permissions(bundle() / "Contents" / "Helpers" / "job", fs::perms::owner_all);
  }

  fs::path bundle() const { return folder_.path() / "Test.app"; }
  // This is the layout that bundleOfDefinition recognises: Contents/Library/LaunchAgents directly
  // under a folder ending in .app.
  fs::path agents() const { return bundle() / "Contents" / "Library" / "LaunchAgents"; }

  // Writing to a name again replaces the earlier file, so a loop over cases can keep the default
  // name. The stream closes before the path is returned, so the caller reads a finished plist.
  fs::path writeDefinition(const base::Json& dictionary, const std::string& name = "a.job.plist") {
    std::ofstream(agents() / name) << platform::writePlistXml(dictionary);
    return agents() / name;
  }

  // Only a DefinitionError becomes text; any other exception passes through and fails the test.
  // resolveProgram is not called here, so a program that is missing, a folder or a link out of the
  // bundle has to be refused by the reading itself.
  std::string refusal(const fs::path& plist) {
    try {
      readJobDefinition(plist, bundle());
    } catch (const DefinitionError& error) {
      return error.what();
    }
    return "";
  }

  // GoogleTest builds a new fixture for each test, so links and files made in one test do not show
  // up in the next. As a member it exists before the constructor body uses it.
  testing::TemporaryFolder folder_;
};

TEST(JobDefinitionTest, ReadsEveryKeyItUses) {
  // The numbers and flags differ from the defaults checked in the next test (1 against 10 seconds,
  // 3 against 20), so a key that is not read shows up as a mismatch. The unknown key must neither
  // cause a refusal nor leave a trace.
  base::Json dictionary = {
      {"Label", "app.tessel.test.core-v2"},
      {"BundleProgram", "Contents/Helpers/kestrel"},
      {"ProgramArguments", {"kestrel", "service", "launch-core"}},
      {"RunAtLoad", true},
      {"KeepAlive", true},
      {"ThrottleInterval", 1},
      {"ExitTimeOut", 3},
      {"EnvironmentVariables", {{"A", "1"}}},
      {"StandardOutPath", "~/Library/Logs/core.log"},
      {"StandardErrorPath", "/tmp/core.err"},
      {"Unknown", "ignored as launchd does"},
  };
  JobDefinition job = jobDefinitionFromDictionary(dictionary, "/b.app/x.plist", fs::path("/b.app"));
  // The struct is compared as a whole, so a value that lands in the wrong field fails too. The "~"
  // of StandardOutPath is still unexpanded at this stage, and a plain true for KeepAlive sets its
  // always member.
  EXPECT_EQ(job, (JobDefinition{.label = "app.tessel.test.core-v2",
                                .plist = "/b.app/x.plist",
                                .bundle = fs::path("/b.app"),
                                .program = "Contents/Helpers/kestrel",
                                .programArguments = {"kestrel", "service", "launch-core"},
                                .runAtLoad = true,
                                .keepAlive = KeepAlive{.always = true},
                                .throttleInterval = 1,
                                .exitTimeOut = 3,
                                .environmentVariables = {{"A", "1"}},
                                .standardOutPath = "~/Library/Logs/core.log",
                                .standardErrorPath = "/tmp/core.err"}));
}

TEST(JobDefinitionTest, DefaultsFollowLaunchd) {
  // Label and BundleProgram are enough for a job in a bundle; everything else falls back to a
  // default.
  JobDefinition job =
      jobDefinitionFromDictionary({{"Label", "x"}, {"BundleProgram", "Contents/MacOS/x"}},
                                  "/b.app/x.plist", fs::path("/b.app"));
  EXPECT_FALSE(job.runAtLoad);
  EXPECT_FALSE(job.startsAtLoad());
  EXPECT_EQ(job.throttleInterval, 10);
  EXPECT_EQ(job.exitTimeOut, 20);
  EXPECT_TRUE(job.programArguments.empty());
  // Without ProgramArguments the resolved program path itself becomes the single argument, so the
  // process still gets an argv[0].
  EXPECT_EQ(jobArguments(job, "/b.app/Contents/MacOS/x"),
            std::vector<std::string>{"/b.app/Contents/MacOS/x"});
}

// No row sets RunAtLoad, so a true startsAtLoad comes from KeepAlive alone: any form of it but
// false starts the job at load, since a job that has never run has no exit to judge.
TEST(JobDefinitionTest, KeepAliveDecidesRespawnsAndFirstStart) {
  struct Case {
    base::Json keepAlive;
    bool startsAtLoad;
    bool afterSuccess;
    bool afterFailure;
  };
  // A dictionary names the kind of exit that leads to a respawn. With SuccessfulExit false,
  // respawns(true) is false and respawns(false) is true: the job comes back after a failure and
  // stays down after a success.
  for (const auto& [keepAlive, startsAtLoad, afterSuccess, afterFailure] : std::vector<Case>{
           {false, false, false, false},
           {true, true, true, true},
           {{{"SuccessfulExit", false}}, true, false, true},
           {{{"SuccessfulExit", true}}, true, true, false},
       }) {
    SCOPED_TRACE(keepAlive.dump());
    JobDefinition job = jobDefinitionFromDictionary(
        {{"Label", "x"}, {"BundleProgram", "p"}, {"KeepAlive", keepAlive}}, "/b.app/x.plist",
        fs::path("/b.app"));
    EXPECT_EQ(job.startsAtLoad(), startsAtLoad);
    EXPECT_EQ(job.keepAlive.respawns(true), afterSuccess);
    EXPECT_EQ(job.keepAlive.respawns(false), afterFailure);
  }
}

TEST(JobDefinitionTest, RefusesMalformedOrEscapingDictionaries) {
  struct Case {
    const char* name;
    base::Json dictionary;
    bool inBundle;
    const char* reason;
  };
  base::Json base = {{"Label", "x"}, {"BundleProgram", "Contents/Helpers/job"}};
  // Each call copies the valid base and changes one key, so a refusal can be put down to that key.
  // The base itself stays unchanged for the later rows.
  auto with = [&base](const char* key, base::Json value) {
    base::Json changed = base;
    changed[key] = std::move(value);
    return changed;
  };
  auto without = [&base](const char* key) {
    base::Json changed = base;
    changed.erase(key);
    return changed;
  };
  // Paths are judged by where they lead, not by how they begin: in "Contents/../../evil" the first
  // ".." cancels Contents and the second climbs above /b.app. An absolute path is refused under
  // either program key as long as the job belongs to a bundle.
  for (const auto& test : std::vector<Case>{
           {"no label", without("Label"), true, "has no Label"},
           {"empty label", with("Label", ""), true, "has no Label"},
           {"no program", without("BundleProgram"), true, "has no BundleProgram"},
           {"absolute program", with("BundleProgram", "/bin/sh"), true, "outside the app bundle"},
           {"dot-dot", with("BundleProgram", "Contents/../../evil"), true,
            "outside the app bundle"},
           {"absolute Program key", with("Program", "/bin/sh"), true, "outside the app bundle"},
           {"arguments not array", with("ProgramArguments", "x"), true, "ProgramArguments"},
           {"argument not text", with("ProgramArguments", {"x", 1}), true, "ProgramArguments"},
           {"keep alive text", with("KeepAlive", "yes"), true, "KeepAlive"},
           {"keep alive condition", with("KeepAlive", {{"NetworkState", true}}), true, "KeepAlive"},
           {"negative throttle", with("ThrottleInterval", -1), true, "ThrottleInterval"},
           {"run at load text", with("RunAtLoad", "true"), true, "RunAtLoad"},
           {"environment value", with("EnvironmentVariables", {{"A", 1}}), true, "environment"},
           {"environment name", with("EnvironmentVariables", {{"A=B", "1"}}), true, "environment"},
           {"bundle program outside", base, false, "lies in no app bundle"},
           {"relative Program outside", {{"Label", "x"}, {"Program", "job"}}, false, "absolute"},
       }) {
    SCOPED_TRACE(test.name);
    std::optional<fs::path> bundle;
    // The last two rows leave the bundle empty. BundleProgram then has nothing to be relative to,
    // and Program has to be absolute.
    if (test.inBundle) bundle = "/b.app";
    try {
      jobDefinitionFromDictionary(test.dictionary, "/b.app/x.plist", bundle);
      // This records a failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const DefinitionError& error) {
      EXPECT_NE(std::string(error.what()).find(test.reason), std::string::npos) << error.what();
      // The message must also name the plist, so that a reader can tell which definition was
      // refused.
      EXPECT_NE(std::string(error.what()).find("x.plist"), std::string::npos) << error.what();
    }
  }
}

TEST(JobDefinitionTest, JobOutsideABundleRunsAnAbsoluteProgram) {
  // With neither Program nor BundleProgram, the first of the ProgramArguments names the program.
  // This is open to a job outside a bundle, which the nullopt stands for.
  JobDefinition job = jobDefinitionFromDictionary(
      {{"Label", "legacy"}, {"ProgramArguments", {"/usr/bin/sleep", "60"}}}, "/home/u/x.plist",
      std::nullopt);
  EXPECT_EQ(job.program, "/usr/bin/sleep");
  EXPECT_EQ(resolveProgram(job), "/usr/bin/sleep");
}

TEST(JobDefinitionTest, BundleOfDefinitionNeedsTheLaunchAgentsPlace) {
  // The answer comes from the shape of the path: dropping x.plist, LaunchAgents, Library and
  // Contents leaves "/A/My App.app". None of these files has to exist.
  EXPECT_EQ(bundleOfDefinition("/A/My App.app/Contents/Library/LaunchAgents/x.plist"),
            fs::path("/A/My App.app"));
  // The three refused paths each break one rule: no Contents inside an app, a folder without the
  // .app ending, and a missing Library level.
  EXPECT_EQ(bundleOfDefinition("/A/Library/LaunchAgents/x.plist"), std::nullopt);
  EXPECT_EQ(bundleOfDefinition("/A/My App/Contents/Library/LaunchAgents/x.plist"), std::nullopt);
  EXPECT_EQ(bundleOfDefinition("/A/X.app/Contents/LaunchAgents/x.plist"), std::nullopt);
}

TEST_F(JobDefinitionFileTest, ReadsADefinitionWhoseProgramIsInside) {
  auto plist = writeDefinition({{"Label", "a.job"}, {"BundleProgram", "Contents/Helpers/job"}});
  JobDefinition job = readJobDefinition(plist, bundle());
  EXPECT_EQ(job.label, "a.job");
  // resolveProgram returns the path with links resolved, so the expected value goes through
  // canonical as well. A plain comparison would fail wherever the temporary folder is itself
  // reached through a link.
  EXPECT_EQ(resolveProgram(job), fs::canonical(bundle() / "Contents/Helpers/job"));
}

TEST_F(JobDefinitionFileTest, LinkInsideTheBundleIsFollowed) {
  // The link's target is relative, so it is looked up in Helpers, the folder holding the link. The
  // resolved program is then the job file and not the alias.
  fs::create_symlink("job", bundle() / "Contents" / "Helpers" / "alias");
  auto plist = writeDefinition({{"Label", "a.job"}, {"BundleProgram", "Contents/Helpers/alias"}});
  EXPECT_EQ(resolveProgram(readJobDefinition(plist, bundle())),
            fs::canonical(bundle() / "Contents/Helpers/job"));
}

TEST_F(JobDefinitionFileTest, RefusesWhatLeadsOutOfTheBundle) {
  // The first link is the program itself, the second a folder on the way to it. Contents/bin/sh
  // looks as if it lay inside the bundle and its last part is no link of the test's making, so the
  // whole path must be resolved to see where it ends.
  fs::create_symlink("/bin/sh", bundle() / "Contents" / "Helpers" / "shell");
  fs::create_symlink("/bin", bundle() / "Contents" / "bin");
  fs::create_directories(bundle() / "Contents" / "Helpers" / "folder");
  struct Case {
    const char* program;
    const char* reason;
  };
  for (const auto& [program, reason] : std::vector<Case>{
           {"Contents/Helpers/shell", "outside the app bundle"},
           {"Contents/bin/sh", "outside the app bundle"},
           {"Contents/Helpers/missing", "cannot be found"},
           {"Contents/Helpers/folder", "not a regular file"},
       }) {
    SCOPED_TRACE(program);
    auto plist = writeDefinition({{"Label", "a.job"}, {"BundleProgram", program}});
    EXPECT_NE(refusal(plist).find(reason), std::string::npos) << refusal(plist);
  }
}

TEST_F(JobDefinitionFileTest, RefusesALinkedOrMissingPlist) {
  // The target holds a valid definition, so the refusal can only be due to the link.
  auto real = folder_.path() / "elsewhere.plist";
  std::ofstream(real) << platform::writePlistXml(
      {{"Label", "a.job"}, {"BundleProgram", "Contents/Helpers/job"}});
  fs::create_symlink(real, agents() / "linked.plist");
  EXPECT_NE(refusal(agents() / "linked.plist").find("symbolic link"), std::string::npos);
  EXPECT_NE(refusal(agents() / "none.plist").find("is missing"), std::string::npos);
  // The text stops before its closing tags. The file exists but does not parse, which has to be
  // reported differently from a missing one.
  std::ofstream(agents() / "broken.plist") << "<plist><dict><key>Label</key>";
  EXPECT_NE(refusal(agents() / "broken.plist").find("cannot be read"), std::string::npos);
}

TEST_F(JobDefinitionFileTest, RefusesAPlistReachedThroughALinkedFolder) {
  auto outside = folder_.path() / "Outside";
  fs::create_directories(outside);
  std::ofstream(outside / "x.plist")
      << platform::writePlistXml({{"Label", "a.job"}, {"BundleProgram", "Contents/Helpers/job"}});
  // The folder has to go first, since a link cannot be created over an existing name. fs::remove
  // deletes a directory only when it is empty, so no definition may be written before this point.
  fs::remove(agents());
  fs::create_symlink(outside, agents());
  // Here x.plist is a regular file and the link is one of its parent folders, so looking at the
  // last part of the path alone would let it through.
  EXPECT_NE(refusal(agents() / "x.plist").find("outside the app bundle"), std::string::npos);
}

}  // namespace
}  // namespace tessel::standins::launchd
