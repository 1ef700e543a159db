/*
 * Fake node programs, written as shell scripts into temporary folders, drive resolveNode and show
 * which candidate it picks and how it runs the probe. A test lays the scripts with fakeNode or
 * writeScript, lets report build the JSON they print, and calls search, which turns folder names
 * into the ordered folder list and gives back the node found or nothing. Two tests measure elapsed
 * time against sleeping scripts, and the last two run a real node 22. The scripts must be in place
 * before the search, which starts them as child processes.
 */
#include "coding-agent-helper/node_discovery.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/tests/test_node.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using testing::writeScript;

// A probe answer naming `path`.
std::string report(const std::string& path, int major, const std::string& arch) {
  // The values go into the JSON unescaped, so neither the path nor the architecture may hold a
  // double quote or a backslash.
  return "{\"path\":\"" + path + "\",\"major\":" + std::to_string(major) + ",\"arch\":\"" + arch +
         "\"}";
}

class NodeDiscoveryTest : public ::testing::Test {
 protected:
  fs::path folder(const std::string& name) { return work_.path() / name; }

  // A fake node in `name` that prints `output` after running `before`.
  fs::path fakeNode(const std::string& name, const std::string& output,
                    const std::string& before = "") {
    fs::path node = folder(name) / "node";
    // The output stands in single quotes and so must hold none itself; '%s' keeps printf from
    // interpreting percent signs or backslashes in it. A `before` that exits, such as "exit 1",
    // ends the script before anything is printed.
    writeScript(node, before + "printf '%s' '" + output + "'\n");
    return node;
  }

  std::optional<fs::path> search(std::vector<std::string> names, NodeSearch limits = {}) {
    // Names are added in the given order, which is the order of preference the tests rely on.
    for (const std::string& name : names) limits.folders.push_back(folder(name));
    return resolveNode(home_.path(), {}, limits);
  }

  tessel::testing::TemporaryFolder home_;
  tessel::testing::TemporaryFolder work_;
};

TEST_F(NodeDiscoveryTest, TakesTheFirstCandidateThatReportsAUsableNode) {
  fs::path ok = fakeNode("c", "");
  // The script has to print its own path, which is known once fakeNode has returned it, so this
  // write replaces the first one with its empty output.
  writeScript(ok, "printf '%s' '" + report(ok.string(), 22, std::string(kNodeArchitecture)) + "'");
  fakeNode("a", report(ok.string(), 20, std::string(kNodeArchitecture)));
  fakeNode("b", report(ok.string(), 22, "arm64-not-this"));
  // "missing" has no folder, "a" reports major 20 and "b" a foreign architecture, so three
  // candidates are passed over before "c". Both refused reports name the runnable path of "c",
  // which leaves the version or the architecture as the reason for refusal.
  EXPECT_EQ(search({"missing", "a", "b", "c"}), ok);
  EXPECT_EQ(search({"a", "b"}), std::nullopt);
}

TEST_F(NodeDiscoveryTest, AnswersThePathTheProbeReportsNotTheCandidate) {
  fs::path real = folder("real") / "node-22";
  writeScript(real, "exit 0\n");
  // The folder of `real` is not in the search list, so the answer can come only from the report.
  fs::path shim = fakeNode("shim", report(real.string(), 23, std::string(kNodeArchitecture)));
  EXPECT_EQ(search({"shim"}), real);
}

struct ProbeOutputCase {
  std::string name;
  std::string output;
  bool accepted;
  friend void PrintTo(const ProbeOutputCase& c, std::ostream* out) { *out << c.name; }
};

TEST_F(NodeDiscoveryTest, RefusesOutputThatIsNotOneUsableReport) {
  fs::path real = folder("real") / "node";
  writeScript(real, "exit 0\n");
  fs::path notExecutable = folder("real") / "plain";
  tessel::testing::writeFile(notExecutable, "", 0644);
  std::string arch(kNodeArchitecture);
  std::string good = report(real.string(), 22, arch);
  // Trailing spaces are legal JSON whitespace, so the padded cases differ from the plain one in
  // length alone: 4095 bytes pass and 4096 do not. The subtraction is unsigned, so the good report
  // itself must be no longer than 4095 bytes.
  const std::vector<ProbeOutputCase> cases = {
      {"plain report", good, true},
      {"padded to 4095 bytes", good + std::string(4095 - good.size(), ' '), true},
      {"4096 bytes", good + std::string(4096 - good.size(), ' '), false},
      {"warning line first", "(node:1) Warning: something\n" + good, false},
      {"relative path", report("bin/node", 22, arch), false},
      {"path not executable", report(notExecutable.string(), 22, arch), false},
      {"major as text", "{\"path\":\"" + real.string() + "\",\"major\":\"22\",\"arch\":\"" + arch + "\"}", false},
      {"major fractional", "{\"path\":\"" + real.string() + "\",\"major\":22.5,\"arch\":\"" + arch + "\"}", false},
      {"array", "[" + good + "]", false},
      {"empty", "", false},
  };
  for (const ProbeOutputCase& c : cases) {
    // Each round overwrites the same script, so one folder serves all cases.
    fakeNode("probe", c.output);
    EXPECT_EQ(search({"probe"}).has_value(), c.accepted) << c.name;
  }
}

TEST_F(NodeDiscoveryTest, SkipsACandidateThatFailsOrCannotStart) {
  fs::path real = folder("real") / "node";
  writeScript(real, "exit 0\n");
  fakeNode("failing", report(real.string(), 22, std::string(kNodeArchitecture)), "exit 1\n");
  // The literal is split because the E after \x7f would otherwise be read as another hex digit.
  // The file is executable and begins like an ELF binary but has no valid header, so it fails at
  // the start instead of by its exit status.
  tessel::testing::writeFile(folder("broken") / "node", "\x7f" "ELF garbage", 0755);
  EXPECT_EQ(search({"failing", "broken"}), std::nullopt);
}


TEST_F(NodeDiscoveryTest, KillsASlowProbeAndTriesTheNextFolder) {
  fs::path real = folder("real") / "node";
  writeScript(real, "exit 0\n");
  fs::path pidFile = folder("slow-pid");
  // exec turns the shell into sleep under the same process id, so the id written by echo is the
  // one that must be gone at the end.
  writeScript(folder("slow") / "node", "echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
  fakeNode("good", report(real.string(), 22, std::string(kNodeArchitecture)));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(search({"slow", "good"}), real);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_TRUE(testing::processGone(readFile(pidFile)));
}

TEST_F(NodeDiscoveryTest, StartsNoProbeOnceTheSearchTimeIsUp) {
  fs::path real = folder("real") / "node";
  writeScript(real, "exit 0\n");
  fs::path marker = folder("third-ran");
  writeScript(folder("slow1") / "node", "exec sleep 30\n");
  writeScript(folder("slow2") / "node", "exec sleep 30\n");
  fakeNode("third", report(real.string(), 22, std::string(kNodeArchitecture)),
           "touch '" + marker.string() + "'\n");
  auto started = std::chrono::steady_clock::now();
  // The first sleeper uses up its 300 ms, and the 400 ms for the whole search run out 100 ms into
  // the second. The third node would answer correctly, so its missing marker shows that it was
  // never started.
  EXPECT_EQ(search({"slow1", "slow2", "third"},
                   {.folders = {},
                    .probeLimit = std::chrono::milliseconds(300),
                    .searchLimit = std::chrono::milliseconds(400)}),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(NodeDiscoveryTest, ProbeGetsEmptyInputTheAdapterEnvironmentAndTheHomeAsFolder) {
  fs::path real = folder("real") / "node";
  writeScript(real, "exit 0\n");
  fs::path seen = folder("seen");
  // /proc/$$/environ holds the environment the shell was started with, so variables the shell sets
  // itself do not show up. Its entries end in NUL, which tr turns into line breaks.
  fakeNode("probe", report(real.string(), 22, std::string(kNodeArchitecture)),
           "cat > '" + seen.string() + ".stdin'\n"
           "tr '\\0' '\\n' < /proc/$$/environ > '" + seen.string() + ".env'\n"
           "pwd > '" + seen.string() + ".pwd'\n"
           "printf '%s\\n' \"$@\" > '" + seen.string() + ".args'\n");
  NodeSearch limits;
  limits.folders = {folder("probe")};
  // LANG should pass through, SECRET should be dropped, and PATH should be replaced by the fixed
  // list built from the home.
  EnvironmentMap own = {{"LANG", "C.UTF-8"}, {"PATH", "/own"}, {"SECRET", "s"}};
  EXPECT_EQ(resolveNode(home_.path(), own, limits), real);
  EXPECT_EQ(readFile(seen.string() + ".stdin"), "");
  std::string h = home_.path().string();
  EXPECT_EQ(readFile(seen.string() + ".env"),
            "HOME=" + h + "\nLANG=C.UTF-8\nPATH=" + h + "/.local/bin:" + h +
                "/.local/share/mise/shims:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin\n");
  EXPECT_EQ(readFile(seen.string() + ".pwd"), h + "\n");
  EXPECT_EQ(readFile(seen.string() + ".args"),
            "-p\nJSON.stringify({path:process.execPath,major:Number(process.versions.node.split('.')"
            "[0]),arch:process.arch})\n");
}

TEST_F(NodeDiscoveryTest, AcceptsTheRealNode22AndRefusesTheMachinesOlderNode) {
  fs::path node = testing::layNode22(home_.path());
  EXPECT_EQ(resolveNode(home_.path(), {}, {.folders = {node.parent_path()}}), node);
  fs::create_directories(folder("old"));
  // The link puts the machine's node in a folder of its own, so this search meets no other
  // candidate.
  fs::create_symlink("/usr/bin/node", folder("old") / "node");
  EXPECT_EQ(search({"old"}), std::nullopt);
}

TEST_F(NodeDiscoveryTest, SearchesTheHomeFoldersFirstByDefault) {
  fs::path node = testing::layNode22(home_.path());
  EXPECT_EQ(resolveNode(home_.path(), {}), node);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
