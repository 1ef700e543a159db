/*
 * Checks how an adapter command is found for a preset: from the configured command, from programs
 * in the search folders, or from npm packages run by node. Tree builds a temporary folder layout
 * and hands out a resolver whose fixed folders lie inside it, so programs in the machine's own
 * folders are not picked up. The tables describe a layout, the inputs and the expected answer with
 * a "{root}" placeholder, which the test body replaces once the folder exists. Later tests cover
 * the folder lists and the translated texts.
 */
#include "coding-agents/live_adapter_resolver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "coding-agents/records/tests/localized_fixture.h"

namespace tessel::coding_agents {
namespace {

namespace fs = std::filesystem;

// The literal is split because "E" is a hex digit and would otherwise be read as part of the
// escape before it. The bytes begin like an ELF binary, so the file does not pass for a node
// script.
constexpr const char* kNativeProgram = "\x7f" "ELF\x02\x01\x01";
constexpr const char* kNodeScript = "#!/usr/bin/env node\nconsole.log(1)\n";

// A temporary machine: a home, the three fixed folders under one root, and whatever a case
// puts there. "{root}" in a text stands for the root folder.
class Tree {
 public:
  // The path is made canonical because temporary folders can lie behind a symbolic link, and the
  // expected paths are compared with the resolver's letter by letter.
  Tree() : root_(fs::canonical(folder_.path())) { fs::create_directories(root_ / "home"); }

  const fs::path& root() const { return root_; }

  std::string expand(std::string text) const {
    // Searches from the front again after each replacement, which ends because the root path
    // itself does not contain the placeholder; 6 is the placeholder's length.
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) {
      text.replace(at, 6, root_.string());
    }
    return text;
  }

  void file(const std::string& relative, const std::string& content, fs::perms mode) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is written
    // before the mode is set.
    std::ofstream(path, std::ios::binary) << content;
    // Sets the exact mode, unaffected by the umask that applies when the file is created.
    fs::permissions(path, mode);
  }
  void program(const std::string& relative, const std::string& content = kNativeProgram) {
    file(relative, content, fs::perms(0755));
  }
  // This is the last of the fixed folders; a case that leaves out this call has no node in its
  // tree.
  void node() { program("usr/bin/node"); }
  void link(const std::string& relative, const std::string& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(root_ / target, root_ / relative);
  }
  // The mode lets a case give the pipe execute permission, so that its type and not its mode is
  // what rules it out.
  void fifo(const std::string& relative, mode_t mode = 0644) {
    fs::create_directories((root_ / relative).parent_path());
    ASSERT_EQ(::mkfifo((root_ / relative).c_str(), mode), 0);
  }
  // An installed npm package under `folder` whose "package.json" holds `manifest`.
  void package(const std::string& folder, const std::string& manifest) {
    file(folder + "/package.json", manifest, fs::perms(0644));
  }

  LiveAdapterResolver resolver() const {
    // Same order as the real fixed folders in the DefaultFixedFolders test, which matters because
    // an earlier folder wins.
    return LiveAdapterResolver(
        {{root_ / "opt/homebrew/bin", root_ / "usr/local/bin", root_ / "usr/bin"}});
  }

 private:
  // Must stay ahead of root_, which the constructor computes from it; members are initialised in
  // the order of their declaration.
  tessel::testing::TemporaryFolder folder_;
  fs::path root_;
};

// Found through "usr/local/bin": a search folder named "bin" also gives the "lib/node_modules"
// beside it, as the npmPackageRoots test shows.
constexpr const char* kCodexPackage = "usr/local/lib/node_modules/@agentclientprotocol/codex-acp";

struct ResolutionCase {
  const char* name;
  std::function<void(Tree&)> build;
  ACPAgentPreset preset;
  std::string configuredCommand;
  std::vector<std::string> configuredArguments;
  // The expected answer, "{root}" standing for the tree's root.
  ACPAdapterResolution expected;
  // The environment's PATH; none when it has no PATH.
  std::optional<std::string> path = std::nullopt;
};

void PrintTo(const ResolutionCase& c, std::ostream* out) { *out << c.name; }

ACPAdapterResolution available(std::string command, std::vector<std::string> arguments,
                               std::string detail) {
  return {.available = true,
          .command = std::move(command),
          .arguments = std::move(arguments),
          .detail = std::move(detail)};
}

ACPAdapterResolution unavailable(std::string detail) {
  return {.available = false, .command = {}, .arguments = {}, .detail = std::move(detail)};
}

const ACPAdapterResolution kCodexNotInstalled = unavailable(
    "Not installed \u00B7 Could not find codex-acp or @agentclientprotocol/codex-acp");
const ACPAdapterResolution kCustomNotConfigured =
    unavailable("Not configured \u00B7 Enter the absolute path to an executable ACP Adapter");

const ACPAdapterResolution kGrokDirect = available(
    "{root}/usr/local/bin/grok", {"agent", "stdio"}, "Detected \u00B7 {root}/usr/local/bin/grok");
// Through node the script's path moves to the front of the arguments, and the detail names both
// files.
const ACPAdapterResolution kGrokThroughNode =
    available("{root}/usr/bin/node", {"{root}/usr/local/bin/grok", "agent", "stdio"},
              "Detected \u00B7 {root}/usr/bin/node \u00B7 {root}/usr/local/bin/grok");

// The codex package's `entry` run by node.
ACPAdapterResolution packageEntry(const std::string& entry) {
  // For "cli.js" this gives the package folder followed by "/cli.js", which becomes node's one
  // argument and the second path in the detail.
  std::string path = "{root}/" + std::string(kCodexPackage) + "/" + entry;
  return available("{root}/usr/bin/node", {path},
                   "Detected \u00B7 {root}/usr/bin/node \u00B7 " + path);
}

// Takes the resolution by value, since the expected constants are shared between cases and each
// case has a root of its own.
ACPAdapterResolution expanded(const Tree& tree, ACPAdapterResolution resolution) {
  resolution.command = tree.expand(resolution.command);
  for (std::string& argument : resolution.arguments) argument = tree.expand(argument);
  resolution.detail = tree.expand(resolution.detail);
  return resolution;
}

class LiveAdapterResolverTest : public ::testing::TestWithParam<ResolutionCase> {
 protected:
  // Created before the test body runs and kept until it ends, because the expected details are the
  // English texts.
  LocalizedFixture english_{std::nullopt};
};

TEST_P(LiveAdapterResolverTest, Resolves) {
  const ResolutionCase& c = GetParam();
  Tree tree;
  // Calling an empty std::function would throw, hence the check for cases without a build step.
  if (c.build) c.build(tree);
  std::vector<std::string> arguments;
  for (const std::string& argument : c.configuredArguments) {
    arguments.push_back(tree.expand(argument));
  }
  std::map<std::string, std::string> environment;
  if (c.path) environment["PATH"] = tree.expand(*c.path);

  ACPAdapterResolution resolution = tree.resolver().resolveAdapter(
      c.preset, tree.expand(c.configuredCommand), arguments, tree.root() / "home", environment);

  EXPECT_EQ(resolution, expanded(tree, c.expected));
}

// The custom preset has no program name to search for, so it reports a missing configuration,
// whereas the others name what they looked for.
INSTANTIATE_TEST_SUITE_P(
    NothingFound, LiveAdapterResolverTest,
    ::testing::Values(
        ResolutionCase{"CustomWithEmptyCommand", nullptr, ACPAgentPreset::custom, "", {},
                       kCustomNotConfigured},
        ResolutionCase{"CodexNotInstalled", nullptr, ACPAgentPreset::codex, "", {},
                       kCodexNotInstalled},
        ResolutionCase{"GrokNotInstalled", nullptr, ACPAgentPreset::grok, "", {},
                       unavailable("Not installed \u00B7 Could not find grok")},
        // A folder on the PATH holding nothing changes nothing.
        ResolutionCase{"ClaudeNotInstalled", nullptr, ACPAgentPreset::claude, "", {},
                       unavailable("Not installed \u00B7 Could not find claude-agent-acp or "
                                   "@agentclientprotocol/claude-agent-acp"),
                       "{root}/empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// A configured command is used if it is an absolute path to an executable file; otherwise the
// preset's own search decides, which for custom ends in "Not configured". The path is trimmed and
// normalised, so "/adapters/./a" becomes "/adapters/a". Node as the command also needs an existing
// script as its first argument. If the configured and the detected program are the same file with
// equal arguments, the detected answer is returned: a link to grok with "agent", "stdio" gives
// grok's own path, while with "agent" alone it gives the link.
INSTANTIATE_TEST_SUITE_P(
    Configured, LiveAdapterResolverTest,
    ::testing::Values(
        ResolutionCase{"PaddedAbsolutePathIsTrimmed",
                       [](Tree& t) { t.program("adapters/a"); }, ACPAgentPreset::custom,
                       " \t{root}/adapters/./a \n", {"--stdio"},
                       available("{root}/adapters/a", {"--stdio"},
                                 "Detected \u00B7 {root}/adapters/a")},
        ResolutionCase{"RelativePathIsIgnored",
                       [](Tree& t) { t.program("adapters/a"); }, ACPAgentPreset::custom,
                       "adapters/a", {}, kCustomNotConfigured},
        ResolutionCase{"LinkToFolderIsIgnored",
                       [](Tree& t) {
                         // A folder normally has execute permission too, so the link's target has
                         // to be checked for its type.
                         fs::create_directories(t.root() / "adapters/folder");
                         t.link("adapters/a", "adapters/folder");
                       },
                       ACPAgentPreset::custom, "{root}/adapters/a", {}, kCustomNotConfigured},
        ResolutionCase{"LinkToFileWithoutExecuteIsIgnored",
                       [](Tree& t) {
                         t.file("adapters/plain", kNativeProgram, fs::perms(0644));
                         t.link("adapters/a", "adapters/plain");
                       },
                       ACPAgentPreset::custom, "{root}/adapters/a", {}, kCustomNotConfigured},
        ResolutionCase{"FifoIsNotFound",
                       [](Tree& t) { t.fifo("adapters/a", 0755); }, ACPAgentPreset::custom,
                       "{root}/adapters/a", {}, kCustomNotConfigured},
        ResolutionCase{"NodeTakesItsScriptStandardised",
                       [](Tree& t) {
                         t.node();
                         // The script itself needs no execute permission, since node reads it.
                         t.file("adapters/s.js", "x", fs::perms(0644));
                       },
                       ACPAgentPreset::custom, "{root}/usr/bin/node",
                       {"{root}/adapters/../adapters/s.js", "--stdio"},
                       available("{root}/usr/bin/node", {"{root}/adapters/s.js", "--stdio"},
                                 "Detected \u00B7 {root}/usr/bin/node")},
        ResolutionCase{"NodeWithoutScriptFallsBackToDetection",
                       [](Tree& t) {
                         // Node alone would start no adapter, so this configured command is passed
                         // over for the program installed below.
                         t.node();
                         t.program("usr/local/bin/codex-acp");
                       },
                       ACPAgentPreset::codex, "{root}/usr/bin/node", {},
                       available("{root}/usr/local/bin/codex-acp", {},
                                 "Detected \u00B7 {root}/usr/local/bin/codex-acp")},
        ResolutionCase{"NodeWithMissingScriptIsIgnored",
                       [](Tree& t) { t.node(); }, ACPAgentPreset::codex, "{root}/usr/bin/node",
                       {"{root}/adapters/missing.js"}, kCodexNotInstalled},
        ResolutionCase{"NodeScriptRunsThroughNode",
                       [](Tree& t) {
                         t.node();
                         // The first line makes the resolver put node in front, with the script
                         // ahead of the configured "--stdio".
                         t.program("adapters/a.js", kNodeScript);
                       },
                       ACPAgentPreset::custom, "{root}/adapters/a.js", {"--stdio"},
                       available("{root}/usr/bin/node", {"{root}/adapters/a.js", "--stdio"},
                                 "Detected \u00B7 {root}/usr/bin/node \u00B7 "
                                 "{root}/adapters/a.js")},
        ResolutionCase{"NodeScriptWithoutNodeFallsBackToDetection",
                       [](Tree& t) {
                         // There is no node in this tree, so the script cannot be started although
                         // it is executable.
                         t.program("adapters/a.js", kNodeScript);
                         t.program("opt/homebrew/bin/codex-acp");
                       },
                       ACPAgentPreset::codex, "{root}/adapters/a.js", {},
                       available("{root}/opt/homebrew/bin/codex-acp", {},
                                 "Detected \u00B7 {root}/opt/homebrew/bin/codex-acp")},
        ResolutionCase{"LinkToDetectedFileWithEqualArgumentsIsTheDetectedOne",
                       [](Tree& t) {
                         t.program("usr/local/bin/grok");
                         t.link("adapters/grok-link", "usr/local/bin/grok");
                       },
                       ACPAgentPreset::grok, "{root}/adapters/grok-link", {"agent", "stdio"},
                       kGrokDirect},
        ResolutionCase{"LinkToDetectedFileWithOtherArgumentsIsTheConfiguredOne",
                       [](Tree& t) {
                         t.program("usr/local/bin/grok");
                         t.link("adapters/grok-link", "usr/local/bin/grok");
                       },
                       ACPAgentPreset::grok, "{root}/adapters/grok-link", {"agent"},
                       available("{root}/adapters/grok-link", {"agent"},
                                 "Detected \u00B7 {root}/adapters/grok-link")},
        // Arguments that differ as texts but name the same file are equal.
        ResolutionCase{"ScriptArgumentThroughALinkIsEquivalent",
                       [](Tree& t) {
                         t.node();
                         // Detection gives this file as node's first argument, while the
                         // configuration names the link; both resolve to one file.
                         t.program("usr/local/bin/grok", kNodeScript);
                         t.link("adapters/grok.js", "usr/local/bin/grok");
                       },
                       ACPAgentPreset::grok, "{root}/usr/bin/node",
                       {"{root}/adapters/grok.js", "agent", "stdio"},
                       kGrokThroughNode}),
    [](const auto& info) { return std::string(info.param.name); });

// 255 ASCII bytes, then a two-byte character that the 256-byte head cuts.
std::string cutAtByte256() {
  std::string text = "#!/usr/bin/env node";
  // The first line has 19 bytes and is padded with 236 spaces. C3 is then byte 256 and A9 byte
  // 257, so the head ends in an incomplete character; the case expects the file to be run directly
  // although its first line names node.
  text.resize(255, ' ');
  return text + "\xC3\xA9\n";
}

// The search goes through the folders in order and takes the first program that can be started. A
// file counts as a node script by its first line that is not empty, without regard to case. Grok
// gets "agent" and "stdio" in either form. In the PATH of the last case the empty entry is skipped
// and the slash after "extra" is dropped.
INSTANTIATE_TEST_SUITE_P(
    Programs, LiveAdapterResolverTest,
    ::testing::Values(
        ResolutionCase{"GrokNativeGetsItsArguments",
                       [](Tree& t) { t.program("usr/local/bin/grok"); }, ACPAgentPreset::grok,
                       "", {},
                       kGrokDirect},
        ResolutionCase{"GrokNodeScriptRunsThroughNode",
                       [](Tree& t) {
                         t.node();
                         t.program("usr/local/bin/grok", kNodeScript);
                       },
                       ACPAgentPreset::grok, "", {},
                       kGrokThroughNode},
        ResolutionCase{"UpperCaseEnvNodeAfterEmptyLinesIsANodeScript",
                       [](Tree& t) {
                         t.node();
                         // Two empty lines, one of them ending in CR LF, come before the line that
                         // decides.
                         t.program("usr/local/bin/grok", "\r\n\n#!/USR/BIN/ENV NODE\n");
                       },
                       ACPAgentPreset::grok, "", {},
                       kGrokThroughNode},
        ResolutionCase{"NodeOnlyOnLineTwoRunsDirectly",
                       [](Tree& t) {
                         t.node();
                         t.program("usr/local/bin/grok", "#!/bin/sh\nexec node \"$0\"\n");
                       },
                       ACPAgentPreset::grok, "", {},
                       kGrokDirect},
        ResolutionCase{"CharacterCutAtByte256RunsDirectly",
                       [](Tree& t) {
                         t.node();
                         t.program("usr/local/bin/grok", cutAtByte256());
                       },
                       ACPAgentPreset::grok, "", {},
                       kGrokDirect},
        // A node script while node is missing is passed over; the search goes on.
        ResolutionCase{"NodeScriptWithoutNodeIsSkipped",
                       [](Tree& t) {
                         // This folder comes before "usr/bin", so this file would be the answer if
                         // node were there.
                         t.program("opt/homebrew/bin/grok", kNodeScript);
                         t.program("usr/bin/grok");
                       },
                       ACPAgentPreset::grok, "", {},
                       available("{root}/usr/bin/grok", {"agent", "stdio"},
                                 "Detected \u00B7 {root}/usr/bin/grok")},
        ResolutionCase{"HomeLocalBinComesFirst",
                       [](Tree& t) {
                         t.program("home/.local/bin/codex-acp");
                         t.program("opt/homebrew/bin/codex-acp");
                       },
                       ACPAgentPreset::codex, "", {},
                       available("{root}/home/.local/bin/codex-acp", {},
                                 "Detected \u00B7 {root}/home/.local/bin/codex-acp")},
        ResolutionCase{"PathFolderIsSearched",
                       [](Tree& t) { t.program("extra/claude-agent-acp"); },
                       ACPAgentPreset::claude, "", {},
                       available("{root}/extra/claude-agent-acp", {},
                                 "Detected \u00B7 {root}/extra/claude-agent-acp"),
                       "{root}/elsewhere::{root}/extra/"}),
    [](const auto& info) { return std::string(info.param.name); });

// A package is considered when no search folder gives a program. Its "bin" is either a text or an
// object keyed by program name, and the entry is trimmed and normalised, so "./cli.js" becomes
// "cli.js". The entry must lie within the package even after links are resolved, and node must be
// there to run it; otherwise the preset is reported as not installed.
INSTANTIATE_TEST_SUITE_P(
    NpmPackages, LiveAdapterResolverTest,
    ::testing::Values(
        ResolutionCase{"ProgramInAFolderBeatsThePackage",
                       [](Tree& t) {
                         t.node();
                         t.program("opt/homebrew/bin/codex-acp");
                         t.package(kCodexPackage, R"({"bin":{"codex-acp":"dist/index.js"}})");
                         t.file(std::string(kCodexPackage) + "/dist/index.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {},
                       available("{root}/opt/homebrew/bin/codex-acp", {},
                                 "Detected \u00B7 {root}/opt/homebrew/bin/codex-acp")},
        ResolutionCase{"BinMemberIsTrimmed",
                       [](Tree& t) {
                         t.node();
                         // Inside the raw literal the backslash and "n" form a JSON escape, so the
                         // parsed value ends in a real line break.
                         t.package(kCodexPackage, R"({"bin":{"codex-acp":" dist/index.js\n"}})");
                         t.file(std::string(kCodexPackage) + "/dist/index.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {},
                       packageEntry("dist/index.js")},
        ResolutionCase{"BinTextIsRead",
                       [](Tree& t) {
                         t.node();
                         t.package(kCodexPackage, R"({"bin":"./cli.js"})");
                         // Not executable: node runs the entry, so being a readable file is
                         // enough.
                         t.file(std::string(kCodexPackage) + "/cli.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {},
                       packageEntry("cli.js")},
        ResolutionCase{"PackageWithoutNodeIsNotFound",
                       [](Tree& t) {
                         t.package(kCodexPackage, R"({"bin":"./cli.js"})");
                         t.file(std::string(kCodexPackage) + "/cli.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled},
        ResolutionCase{"BinLeavingByDotDotIsNoEntry",
                       [](Tree& t) {
                         t.node();
                         t.package(kCodexPackage, R"({"bin":{"codex-acp":"../outside.js"}})");
                         // The file exists, so the refusal comes from the path leaving the package
                         // and not from a missing file.
                         t.file(std::string(kCodexPackage) + "/../outside.js", "",
                                fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled},
        ResolutionCase{"AbsoluteBinIsNoEntry",
                       [](Tree& t) {
                         t.node();
                         t.file("outside.js", "", fs::perms(0644));
                         t.package(kCodexPackage,
                                   R"({"bin":")" + t.root().string() + R"(/outside.js"})");
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled},
        ResolutionCase{"BinLinkLeavingThePackageIsNoEntry",
                       [](Tree& t) {
                         t.node();
                         t.file("outside.js", "", fs::perms(0644));
                         t.package(kCodexPackage, R"({"bin":"cli.js"})");
                         // The name in "bin" stays inside the package but the link's target does
                         // not, so the check has to look at the resolved path.
                         t.link(std::string(kCodexPackage) + "/cli.js", "outside.js");
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled},
        ResolutionCase{"BinOfTheWrongTypeIsNoEntry",
                       [](Tree& t) {
                         t.node();
                         t.package(kCodexPackage, R"({"bin":["cli.js"]})");
                         t.file(std::string(kCodexPackage) + "/cli.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled},
        // A named pipe where "package.json" belongs would block a plain read for ever; it is
        // passed over and the next package folder is tried.
        ResolutionCase{"FifoManifestIsPassedOver",
                       [](Tree& t) {
                         t.node();
                         // This folder is tried before the "lib/node_modules" one that holds the
                         // good package, so the pipe is met first.
                         t.fifo("usr/local/bin/node_modules/@agentclientprotocol/codex-acp/"
                                "package.json");
                         t.package(kCodexPackage, R"({"bin":"cli.js"})");
                         t.file(std::string(kCodexPackage) + "/cli.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {},
                       packageEntry("cli.js")},
        ResolutionCase{"OversizedManifestIsNotFound",
                       [](Tree& t) {
                         t.node();
                         std::string manifest = R"({"bin":"cli.js","pad":")";
                         // The padding alone is 1 MiB; with the 25 bytes around it the manifest
                         // has 1,048,601 bytes. It is valid JSON, so its size is what rules it
                         // out.
                         manifest.append(1'048'576, 'x');
                         t.package(kCodexPackage, manifest + "\"}");
                         t.file(std::string(kCodexPackage) + "/cli.js", "", fs::perms(0644));
                       },
                       ACPAgentPreset::codex, "", {}, kCodexNotInstalled}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveAdapterResolverSearchTest, PathAddsOnlyFoldersNotYetListed) {
  Tree tree;
  // Of the four PATH entries the first is already listed, the second is empty, and the third is
  // the first with a slash added; "new" alone is added, at the end.
  std::vector<fs::path> folders = tree.resolver().searchDirectories(
      tree.root() / "home",
      {{"PATH", tree.expand("{root}/usr/bin::{root}/usr/bin/:{root}/new")}});
  EXPECT_EQ(folders, (std::vector<fs::path>{tree.root() / "home/.local/bin",
                                            tree.root() / "opt/homebrew/bin",
                                            tree.root() / "usr/local/bin",
                                            tree.root() / "usr/bin", tree.root() / "new"}));
}

TEST(LiveAdapterResolverSearchTest, DefaultFixedFolders) {
  std::vector<fs::path> folders = LiveAdapterResolver().searchDirectories("/home/a", {});
  EXPECT_EQ(folders, (std::vector<fs::path>{"/home/a/.local/bin", "/opt/homebrew/bin",
                                            "/usr/local/bin", "/usr/bin"}));
}

TEST(NpmPackageRootsTest, BinFolderAlsoGivesItsParentsLibFolder) {
  // Roots follow the order of the search folders, with a folder's own "node_modules" ahead of the
  // one in the sibling "lib". The folder "/x/tools" is not named "bin" and gives one root.
  EXPECT_EQ(npmPackageRoots("@agentclientprotocol/codex-acp", {"/x/usr/local/bin", "/x/tools"}),
            (std::vector<fs::path>{"/x/usr/local/bin/node_modules/@agentclientprotocol/codex-acp",
                                   "/x/usr/local/lib/node_modules/@agentclientprotocol/codex-acp",
                                   "/x/tools/node_modules/@agentclientprotocol/codex-acp"}));
  // "/x/bin/../bin" is the same folder, so its package folders are listed once.
  EXPECT_EQ(npmPackageRoots("pkg", {"/x/bin", "/x/bin/../bin"}),
            (std::vector<fs::path>{"/x/bin/node_modules/pkg", "/x/lib/node_modules/pkg"}));
}

TEST(LiveAdapterResolverLocalizationTest, DetectedDetailComesFromTheTableWithPathsUnchanged) {
  // Set up before the first resolve call, because the details are expected in Chinese.
  LocalizedFixture chinese("zh-Hans");
  Tree tree;
  tree.node();
  tree.program("usr/local/bin/grok");
  // A node script, so that the detail with two paths is covered as well as the one with a single
  // path.
  tree.program("usr/local/bin/codex-acp", kNodeScript);
  LiveAdapterResolver resolver = tree.resolver();
  fs::path home = tree.root() / "home";

  EXPECT_EQ(resolver.resolveAdapter(ACPAgentPreset::grok, "", {}, home, {}).detail,
            tree.expand("已检测到 \u00B7 {root}/usr/local/bin/grok"));
  EXPECT_EQ(resolver.resolveAdapter(ACPAgentPreset::codex, "", {}, home, {}).detail,
            tree.expand("已检测到 \u00B7 {root}/usr/bin/node \u00B7 "
                        "{root}/usr/local/bin/codex-acp"));
  // Compared with the function's result under the same language, so this checks which answer is
  // given, not its wording.
  EXPECT_EQ(resolver.resolveAdapter(ACPAgentPreset::claude, "", {}, home, {}),
            unavailableResolution(ACPAgentPreset::claude));
}

}  // namespace
}  // namespace tessel::coding_agents
