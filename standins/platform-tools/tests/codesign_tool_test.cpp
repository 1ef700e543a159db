#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/code_signing.h"
#include "platform/file_descriptor.h"
#include "platform/tool_paths.h"
#include "standins/common/standin_state.h"
#include "standins/platform-tools/tests/tool_process.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using platform::SignatureVerdict;
using testing::readFile;
using testing::runTool;
using testing::ToolRun;
using testing::writeFile;

// A home of its own and the codesign stand-in, run as a caller would run it.
class CodesignToolTest : public ::testing::Test {
 protected:
  // The inserted name becomes argv[0], from which the program picks its tool. The vector is taken
  // by value, so the caller's own list stays as it was.
  ToolRun codesign(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "codesign");
    return runTool(platform::buildToolPaths().codesign, arguments,
                   testing::toolEnvironment(home()));
  }

  // The copy carries no signature, which the tests of unsigned code rely on. Asking for a name
  // again replaces the earlier copy, along with any signature it had been given.
  fs::path program(const std::string& name) {
    fs::path path = folder_.path() / name;
    fs::copy_file(TESSEL_OPEN_PROBE_PATH, path, fs::copy_options::overwrite_existing);
    return path;
  }

  fs::path signedProgram(const std::string& name, const std::string& identifier) {
    fs::path path = program(name);
    ToolRun run = codesign({"--sign", "-", "--identifier", identifier, path.string()});
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a path.
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
  }

  fs::path home() const { return folder_.path() / "home"; }
  fs::path folder() const { return folder_.path(); }

 private:
  tessel::testing::TemporaryFolder folder_;
};

// Keeps 1 for a broken or absent signature and 3 for a sound one that misses the requirement, so
// the two can be told apart by status alone.
int statusFor(SignatureVerdict verdict) {
  switch (verdict) {
    case SignatureVerdict::valid:
      return 0;
    case SignatureVerdict::requirementUnmet:
      return 3;
    case SignatureVerdict::invalid:
      break;
  }
  return 1;
}

TEST_F(CodesignToolTest, VerifyExitStatuses) {
  fs::path core = signedProgram("kestrel", "app.tessel.core");
  fs::path changed = signedProgram("changed", "app.tessel.core");
  std::string bytes = readFile(changed);
  // Flips one bit a third of the way in. The length stays the same, so only a check of the content
  // can notice it.
  bytes[bytes.size() / 3] ^= 0x01;
  writeFile(changed, bytes);
  fs::path appended = signedProgram("appended", "app.tessel.core");
  // Here the signed bytes are untouched and a single newline follows them, which must count as
  // damage too.
  writeFile(appended, readFile(appended) + "\n");
  fs::path unsigned_ = program("unsigned");

  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  // Status 3 needs an intact signature: the changed file gives 1 even though its identifier would
  // match. The identifier is compared whole, so "app.tessel" does not match "app.tessel.core". A
  // requirement without quotes round the identifier gives 1, not 3.
  for (const Case& c : std::vector<Case>{
           {{"--verify", core.string()}, 0},
           {{"--verify", "--strict", "--verbose=2", core.string()}, 0},
           {{"-v", "-R=identifier \"app.tessel.core\"", core.string()}, 0},
           {{"--verify", "-R", "identifier \"app.tessel.core\"", core.string()}, 0},
           {{"--verify", "--deep", "--strict", "-R=identifier \"app.tessel\"", core.string()}, 3},
           {{"--verify", "-R", "identifier \"app.tessel.test\"", core.string()}, 3},
           {{"--verify", "-R=identifier app.tessel.core", core.string()}, 1},
           {{"--verify", changed.string()}, 1},
           {{"--verify", "-R=identifier \"app.tessel.core\"", changed.string()}, 1},
           {{"--verify", appended.string()}, 1},
           {{"--verify", unsigned_.string()}, 1},
           {{"--verify", (folder() / "missing").string()}, 1},
       }) {
    ToolRun run = codesign(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.front() << " " << c.arguments.back() << "\n"
                                    << run.err;
  }
  ToolRun verbose = codesign({"--verify", "--verbose=2", core.string()});
  EXPECT_NE(verbose.err.find(core.string() + ": valid on disk"), std::string::npos);
  ToolRun failed = codesign({"--verify", unsigned_.string()});
  // Compares the whole of standard error, so one more line of output from the tool would fail
  // this, unlike the search for a part above.
  EXPECT_EQ(failed.err, unsigned_.string() + ": code object is not signed at all\n");
}

TEST_F(CodesignToolTest, DisplayPrintsExecutableAndDesignatedRequirement) {
  fs::path core = signedProgram("kestrel", "app.tessel.core");
  ToolRun run = codesign({"-d", "-r-", core.string()});
  EXPECT_EQ(run.status, 0);
  // The two streams are checked apart: a caller reading standard output gets the requirement
  // alone, while the path goes to standard error.
  EXPECT_EQ(run.out, "designated => identifier \"app.tessel.core\"\n");
  EXPECT_EQ(run.err, "Executable=" + core.string() + "\n");

  fs::path leaf = program("Tessel");
  ASSERT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel", "--certificate-leaf", "ABCD",
                      leaf.string()})
                .status,
            0);
  // The leaf hash was given as "ABCD" and comes back in lower case, so anything comparing
  // requirement text must expect that form.
  EXPECT_EQ(codesign({"-d", "-r-", leaf.string()}).out,
            "designated => identifier \"app.tessel\" and certificate leaf = H\"abcd\"\n");

  fs::path custom = program("Legacy");
  // Sixty-four "e" digits form a well-shaped hash that the program will not have. That gives code
  // whose signature is intact but whose own requirement fails.
  std::string requirement = "cdhash H\"" + std::string(64, 'e') + "\"";
  ASSERT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel", "--requirement", requirement,
                      custom.string()})
                .status,
            0);
  EXPECT_EQ(codesign({"-d", "-r-", custom.string()}).out, "designated => " + requirement + "\n");
  // The code does not meet its own designated requirement.
  EXPECT_EQ(codesign({"--verify", custom.string()}).status, 3);

  ToolRun unsignedRun = codesign({"-d", "-r-", program("plain").string()});
  EXPECT_EQ(unsignedRun.status, 1);
  EXPECT_EQ(unsignedRun.out, "");
}

TEST_F(CodesignToolTest, SigningTwiceNeedsForce) {
  fs::path core = signedProgram("kestrel", "app.tessel.core");
  // The refused second signing must leave the first signature in place, which the next check shows
  // by still finding the old identifier.
  EXPECT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel", core.string()}).status, 1);
  EXPECT_EQ(codesign({"-d", "-r-", core.string()}).out,
            "designated => identifier \"app.tessel.core\"\n");
  EXPECT_EQ(codesign({"--sign", "-", "--force", "--identifier", "app.tessel", core.string()}).status,
            0);
  EXPECT_EQ(codesign({"-d", "-r-", core.string()}).out, "designated => identifier \"app.tessel\"\n");
  // With -f given, the existing signature is no reason to refuse, so the status 1 here comes from
  // the identity, which is something other than "-".
  EXPECT_EQ(codesign({"--sign", "Developer ID", "--identifier", "app.tessel", "-f", core.string()})
                .status,
            1);
}

TEST_F(CodesignToolTest, UnknownArgumentVectorsExit64) {
  fs::path core = signedProgram("kestrel", "app.tessel.core");
  // Covers calls with no verb, no file, two files, two verbs or an unknown option, and options
  // that belong to another verb, such as --identifier with --verify. Signing without an identifier
  // is a usage error as well. The core program is properly signed, so its state cannot be what
  // causes the failure.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {core.string()},
           {"--verify"},
           {"--verify", "--frobnicate", core.string()},
           {"--verify", core.string(), core.string()},
           {"--verify", "-d", core.string()},
           {"--verify", "--identifier", "x", core.string()},
           {"--verify", "--verbose=many", core.string()},
           {"--verify", "-R"},
           {"--sign", "-", core.string()},
           {"--sign", "-", "--identifier", "x", "--deep", core.string()},
           {"-d", "--strict", core.string()},
       }) {
    ToolRun run = codesign(arguments);
    EXPECT_EQ(run.status, 64) << (arguments.empty() ? "(none)" : arguments.front());
    EXPECT_FALSE(run.err.empty());
  }
}

// The tool's exit status is the library's verdict, whether the library reads the path or a
// descriptor of the same file.
TEST_F(CodesignToolTest, ToolAndLibraryAgree) {
  fs::path bundle = folder() / "Tessel Test.app";
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Helpers");
  writeFile(bundle / "Contents/Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
            "<string>Tessel Test</string></dict></plist>");
  fs::copy_file(TESSEL_OPEN_PROBE_PATH, bundle / "Contents/MacOS/Tessel Test");
  fs::copy_file(TESSEL_OPEN_PROBE_PATH, bundle / "Contents/Helpers/kestrel");
  // The inner program is signed before the bundle, since signing it later would change a file that
  // the bundle's signature may already cover.
  ASSERT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel.core",
                      (bundle / "Contents/Helpers/kestrel").string()})
                .status,
            0);
  // This helper is never signed itself, but it is in place before the bundle is. The bundle is
  // then verified both with and without deep, and the test asks only that tool and library agree
  // on each result.
  fs::copy_file(TESSEL_OPEN_PROBE_PATH, bundle / "Contents/Helpers/TesselPPTXCheck");
  ASSERT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel.test", bundle.string()}).status, 0);

  fs::path core = signedProgram("kestrel", "app.tessel.core");
  fs::path changed = signedProgram("changed", "app.tessel.core");
  // Puts "Z" at offset 200 and keeps the length. The string from readFile is a temporary that
  // lives until writeFile returns, so passing on the result of replace is fine.
  writeFile(changed, readFile(changed).replace(200, 1, "Z"));
  fs::path extra = program("extra");
  // The extra bytes go in before signing, unlike the appended file of the first test, so the
  // signature is made over a file that already has them.
  writeFile(extra, readFile(extra) + "payload");
  ASSERT_EQ(codesign({"--sign", "-", "--identifier", "app.tessel.core", extra.string()}).status, 0);

  struct Case {
    fs::path path;
    std::optional<std::string> requirement;
    bool deep;
    bool strict;
  };
  for (const Case& c : std::vector<Case>{
           {core, std::nullopt, false, false},
           {core, "identifier \"app.tessel.core\"", false, true},
           {core, "identifier \"app.tessel\"", false, true},
           {changed, "identifier \"app.tessel.core\"", false, true},
           {extra, std::nullopt, false, false},
           {extra, std::nullopt, false, true},
           {program("unsigned"), std::nullopt, false, false},
           {bundle, "identifier \"app.tessel.test\"", false, true},
           {bundle, "identifier \"app.tessel.test\"", true, true},
           {bundle / "Contents/Helpers/kestrel", "identifier \"app.tessel.core\"", false, true},
           {bundle / "Contents/Helpers/TesselPPTXCheck", std::nullopt, false, false},
       }) {
    // Builds the command line and the library's options from the same case, so both sides are
    // asked the same question.
    std::vector<std::string> arguments = {"--verify"};
    if (c.deep) arguments.push_back("--deep");
    if (c.strict) arguments.push_back("--strict");
    if (c.requirement) arguments.push_back("-R=" + *c.requirement);
    arguments.push_back(c.path.string());
    std::optional<platform::Requirement> requirement;
    if (c.requirement) requirement = platform::parseRequirement(*c.requirement);
    platform::VerifyOptions options{.deep = c.deep, .strict = c.strict};

    // The verdict by path is the reference: the tool's status and the verdict by descriptor are
    // each compared with it, not with a value written in the table.
    SignatureVerdict byPath = platform::verifyCode(c.path, requirement, options).verdict;
    EXPECT_EQ(codesign(arguments).status, statusFor(byPath)) << c.path;
    if (fs::is_directory(c.path)) {
      // A descriptor of the main executable does not say which bundle it belongs to, so the
      // options have to name the folder.
      options.bundle = c.path;
      platform::FileDescriptor fd(
          ::open((c.path / "Contents/MacOS/Tessel Test").c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(platform::verifyCode(fd.get(), requirement, options).verdict, byPath) << c.path;
    } else {
      platform::FileDescriptor fd(::open(c.path.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(platform::verifyCode(fd.get(), requirement, options).verdict, byPath) << c.path;
    }
  }
}

TEST_F(CodesignToolTest, CallsAreLoggedAndKnobsNeverPassRefusedCode) {
  // Recording is set up before the first signing, because that call is counted in the log below.
  recordCallsIn(home() / ".tessel-standins");
  fs::path core = signedProgram("kestrel", "app.tessel.core");
  fs::path unsigned_ = program("unsigned");
  fs::path state = home() / ".tessel-standins";

  // An exit knob of 0 must not turn a refusal into a pass: the unsigned program still gives 1.
  writeKnobs(state, {{"codesign", {{"exit", 0}}}});
  EXPECT_EQ(codesign({"--verify", unsigned_.string()}).status, 1);
  // The knob sits under "verify", so a sound program is refused with 7 while the display call
  // after it still gives 0.
  writeKnobs(state, {{"codesign", {{"verify", {{"exit", 7}}}}}});
  EXPECT_EQ(codesign({"--verify", core.string()}).status, 7);
  EXPECT_EQ(codesign({"-d", "-r-", core.string()}).status, 0);
  writeKnobs(state, {{"codesign", {{"verify", {{"hang", true}}}}}});
  // The short limit ends the hung process, since the tool would not return by itself here.
  ToolRun hung = runTool(platform::buildToolPaths().codesign, {"codesign", "--verify", core.string()},
                         testing::toolEnvironment(home()), std::chrono::milliseconds(500));
  EXPECT_TRUE(hung.timedOut);

  std::vector<base::Json> calls = recordedCalls(state);
  // One signing, three verify calls and one display make five. The hung call is among them because
  // the program records a codesign call before it runs the tool.
  ASSERT_EQ(calls.size(), 5u);  // the signing call included
  EXPECT_EQ(calls.back()["program"], "codesign");
  EXPECT_EQ(calls.back()["argv"], base::Json({"codesign", "--verify", core.string()}));

  // Run with PATH alone, as release staging does: no log, no knobs.
  writeKnobs(state, {{"codesign", {{"exit", 9}}}});
  ToolRun bare = runTool(platform::buildToolPaths().codesign, {"codesign", "--verify", core.string()},
                         {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"});
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(recordedCalls(state).size(), 5u);
}

}  // namespace
}  // namespace tessel::standins
