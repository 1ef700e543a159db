/*
 * Each test has runNpmCommand run a shell script in place of npm and checks the exception it
 * throws or what the script saw of its surroundings. The fixture's run writes the script and
 * starts it in an empty candidate folder, and failureOf turns a thrown TesselCodingAgentFailure
 * into its error code. Output size, deadline, exit status and death by signal are covered, along
 * with npm's engine refusal and a program that cannot start. After each test TearDown requires the
 * candidate folder to be empty, so scripts must write their own traces elsewhere.
 */
#include "coding-agent-helper/npm_command.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <regex>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/engine_failure.h"
#include "coding-agent-helper/tests/test_node.h"
#include "coding-agents/coding_agent_error.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using tessel::testing::readFile;
using testing::writeScript;

class NpmCommandTest : public ::testing::Test {
 protected:
  NpmCommandTest() { fs::create_directories(cwd()); }

  fs::path cwd() const { return work_.path() / "candidate"; }

  // Runs a fake npm with `body` in the candidate folder.
  void run(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20),
           std::vector<std::string> arguments = {}, EnvironmentMap environment = {}) {
    // The program lies beside the candidate folder, not in it, so that it does not count as a
    // leftover in TearDown.
    fs::path program = work_.path() / "npm";
    writeScript(program, body);
    runNpmCommand({.program = program,
                   .arguments = std::move(arguments),
                   .workingDirectory = cwd(),
                   .environment = std::move(environment),
                   .timeout = timeout});
  }

  // The error code a failed run threw; none when it succeeded.
  std::optional<TesselCodingAgentError> failureOf(const std::string& body,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // Exceptions of other types pass through and fail the test, so a start failure is not mistaken
    // for a failed run.
    try {
      run(body, timeout);
      return std::nullopt;
    } catch (const TesselCodingAgentFailure& failure) {
      return failure.error();
    }
  }

  // Every run removes its output file, whatever its end.
  void TearDown() override { EXPECT_EQ(tessel::testing::entriesOf(cwd()), std::set<std::string>{}); }

  tessel::testing::TemporaryFolder work_;
};

TEST_F(NpmCommandTest, CapsTheOutputAtItsLimit) {
  // 65536 bytes are accepted and one more is refused, even though head exits with 0. The zero
  // bytes also show that a successful run need not print JSON.
  EXPECT_EQ(failureOf("head -c 65536 /dev/zero\n"), std::nullopt);
  EXPECT_EQ(failureOf("head -c 65537 /dev/zero\n"), TesselCodingAgentError::installFailed);
  EXPECT_EQ(failureOf("head -c 65537 /dev/zero\nexit 1\n"), TesselCodingAgentError::installFailed);
}


TEST_F(NpmCommandTest, KillsARunawayWriterBeforeItsDeadline) {
  fs::path pidFile = work_.path() / "pid";
  auto started = std::chrono::steady_clock::now();
  // yes writes without end, and exec keeps the process id that echo recorded. With a deadline of
  // 60 seconds, finishing in under 5 means that the output limit stopped it.
  EXPECT_EQ(failureOf("echo $$ > '" + pidFile.string() + "'\nexec yes\n", std::chrono::seconds(60)),
            TesselCodingAgentError::installFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(testing::processGone(readFile(pidFile)));
}

TEST_F(NpmCommandTest, KillsAChildAtItsDeadline) {
  fs::path pidFile = work_.path() / "pid";
  auto started = std::chrono::steady_clock::now();
  // sleep prints nothing, so here the 300 ms deadline is what ends the run.
  EXPECT_EQ(failureOf("echo $$ > '" + pidFile.string() + "'\nexec sleep 60\n",
                      std::chrono::milliseconds(300)),
            TesselCodingAgentError::installFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_TRUE(testing::processGone(readFile(pidFile)));
}

TEST_F(NpmCommandTest, FailsWithInstallFailedOnAnOrdinaryError) {
  EXPECT_EQ(failureOf("echo '{\"error\":{\"code\":\"E404\",\"summary\":\"Not found\"}}'\nexit 1\n"),
            TesselCodingAgentError::installFailed);
  // The shell kills itself, so there is no exit status and no output to read, and the result is
  // still the ordinary error code.
  EXPECT_EQ(failureOf("kill -9 $$\n"), TesselCodingAgentError::installFailed);
}

// npm 11 aligns the values of its detail lines with several spaces.
TEST_F(NpmCommandTest, TurnsAnEngineRefusalIntoItsDetails) {
  std::string output = base::Json{{"error",
                                   {{"code", "EBADENGINE"},
                                    {"summary", "Unsupported engine"},
                                    {"detail",
                                     "Not compatible with your version of node/npm: a@1.0.0\n"
                                     "Required: {\"node\":\">=99\"}\n"
                                     "Actual:   {\"npm\":\"11.19.1\",\"node\":\"v22.24.0\"}"}}}}
                           .dump(2);
  try {
    // The quoted EOF keeps the shell from expanding anything in the JSON, so its backslashes
    // arrive unchanged.
    run("cat <<'EOF'\n" + output + "\nEOF\nexit 1\n");
    FAIL() << "no failure";
  } catch (const TesselCodingAgentEngineError& error) {
    // Both node values come from the JSON after "Required:" and "Actual:" in the detail text. The
    // npm version next to the second one is left out, since the map must hold exactly these three
    // entries.
    EXPECT_EQ(error.details, (std::map<std::string, std::string>{{"code", "missing_runtime"},
                                                                 {"required_node", ">=99"},
                                                                 {"current_node", "v22.24.0"}}));
  }
}

TEST_F(NpmCommandTest, PassesExactlyTheArgumentsAndEnvironmentWithEmptyInput) {
  fs::path seen = work_.path() / "seen";
  // Inside $(...) the shell keeps $$ as the id of the script itself, so fd/1 is the output the
  // runner gave it and not the pipe of the substitution. Both values are taken before the last
  // printf redirects its own output.
  run("printf '%s\\n' \"$@\" > '" + seen.string() + ".args'\n"
      "tr '\\0' '\\n' < /proc/$$/environ > '" + seen.string() + ".env'\n"
      "cat > '" + seen.string() + ".stdin'\n"
      "pwd > '" + seen.string() + ".pwd'\n"
      "out=$(readlink /proc/$$/fd/1); mode=$(stat -L -c %a /proc/$$/fd/1)\n"
      "printf '%s\\n%s\\n' \"$out\" \"$mode\" > '" + seen.string() + ".stdout'\n",
      std::chrono::seconds(20), {"install", "a b", ""}, {{"HOME", "/h"}, {"PATH", "/n:/usr/bin:/bin"}});
  // "a b" stays one argument, and the empty argument yields the empty line at the end.
  EXPECT_EQ(readFile(seen.string() + ".args"), "install\na b\n\n");
  EXPECT_EQ(readFile(seen.string() + ".env"), "HOME=/h\nPATH=/n:/usr/bin:/bin\n");
  EXPECT_EQ(readFile(seen.string() + ".stdin"), "");
  EXPECT_EQ(readFile(seen.string() + ".pwd"), cwd().string() + "\n");
  std::string stdoutFile = readFile(seen.string() + ".stdout");
  // The dots in the folder path are escaped so that they match only themselves. The output is thus
  // a file in the working directory with an upper-case UUID in its name, readable and writable by
  // its owner alone.
  std::regex expected(std::regex_replace(cwd().string(), std::regex("[.]"), "\\.") +
                      "/\\.npm-result-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\n600\n");
  EXPECT_TRUE(std::regex_match(stdoutFile, expected)) << stdoutFile;
}

TEST_F(NpmCommandTest, ThrowsWhenTheProgramCannotStart) {
  // A missing program gives std::system_error, not the TesselCodingAgentFailure of a run that
  // started and failed. TearDown still expects no output file.
  EXPECT_THROW(runNpmCommand({.program = work_.path() / "absent",
                              .arguments = {},
                              .workingDirectory = cwd(),
                              .environment = {},
                              .timeout = std::chrono::seconds(1)}),
               std::system_error);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
