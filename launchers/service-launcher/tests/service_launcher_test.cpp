// The launcher run for real. Each case lays out <root>/X.app/Contents/Helpers with a copy of the
// built launcher and a signed Core that records how it was started, changes one thing, starts
// the launcher as a child and looks at what came out: the Core's record, or the one failure
// line with status 78 and no record.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/code_signing.h"

namespace tessel::service_launcher {
namespace {

namespace fs = std::filesystem;

constexpr char kFailureLine[] = "Tessel service launcher failed\n";
constexpr char kLauncherTail[] = "/X.app/Contents/Helpers/TesselServiceLauncher";
// Blanks, an equals sign, a line break and non-ASCII bytes must all arrive as they were.
constexpr char kMarker[] = "TESSEL_LAUNCHER_MARKER=a b=c\n\xe2\x98\x83 ";

using tessel::testing::readFile;

// A copy of the built launcher at `destination`, signed as the bundle's build signs it.
void placeLauncher(const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  fs::copy_file(TESSEL_SERVICE_LAUNCHER_PATH, destination, fs::copy_options::overwrite_existing);
  platform::signCode(destination, {.identifier = "app.tessel.core", .force = true});
}

// A copy of the recording Core at `destination`, mode 0755, signed with `identifier` if any.
void placeCore(const fs::path& destination,
               const std::optional<std::string>& identifier = "app.tessel.core") {
  fs::create_directories(destination.parent_path());
  fs::copy_file(TESSEL_CORE_RECORDER_PATH, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::perms(0755));
  if (identifier) platform::signCode(destination, {.identifier = *identifier, .force = true});
}

// <bundle>/Contents/Helpers with the launcher and a valid Core; returns the launcher's path.
fs::path layOutBundle(const fs::path& bundle) {
  fs::path helpers = bundle / "Contents" / "Helpers";
  placeLauncher(helpers / "TesselServiceLauncher");
  placeCore(helpers / "kestrel");
  return helpers / "TesselServiceLauncher";
}

// A folder under root for which <folder>/X.app/Contents/Helpers/TesselServiceLauncher is
// exactly `length` bytes long.
fs::path folderForLauncherPathLength(const fs::path& root, std::size_t length) {
  std::size_t wanted = length - (sizeof kLauncherTail - 1);
  std::string folder = root.string();
  while (folder.size() < wanted) {
    std::size_t room = wanted - folder.size() - 1;
    std::size_t name = std::min<std::size_t>(200, room);
    // Never leave a single byte: a further component needs a separator and a character.
    if (room - name == 1) --name;
    folder += "/" + std::string(name, 'd');
  }
  EXPECT_EQ(folder.size(), wanted);
  fs::create_directories(folder);
  return folder;
}

// Changes one byte of the text the recorder carries for this purpose: the copy still runs.
void tamper(const fs::path& core) {
  std::string bytes = readFile(core);
  auto site = bytes.find("core recorder tamper site");
  ASSERT_NE(site, std::string::npos);
  std::fstream file(core, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(site));
  file.put('k');
}

// What a started launcher did.
struct LauncherRun {
  pid_t pid = -1;
  int waitStatus = 0;
  std::string standardOutput;
  std::string standardError;
};

// Starts `program` with argv[0] `name`, then `arguments`, exactly `environment`, standard input
// /dev/null and its outputs in files under `folder`; waits for its end (killing it after 20 s).
LauncherRun runLauncher(const fs::path& program, const std::string& name,
                        const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, const fs::path& folder) {
  fs::path out = folder / "launcher.out";
  fs::path err = folder / "launcher.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {name};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = environment;
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  LauncherRun run;
  int error = ::posix_spawn(&run.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(error);
    return run;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::waitpid(run.pid, &run.waitStatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the launcher did not end; killing it";
      ::kill(run.pid, SIGKILL);
      ::waitpid(run.pid, &run.waitStatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.standardOutput = readFile(out);
  run.standardError = readFile(err);
  return run;
}

// The place every case starts from.
struct Layout {
  // The test's folder, links resolved (the launcher compares resolved paths).
  fs::path root;
  fs::path bundle;
  fs::path launcher;
  fs::path core;
};

struct LauncherCase {
  std::string name;
  std::vector<std::string> arguments;
  // Changes the layout for this case and returns the path to start.
  std::function<fs::path(const Layout&)> arrange;
  bool accepted = false;
};

void PrintTo(const LauncherCase& launcherCase, std::ostream* out) { *out << launcherCase.name; }

const std::vector<std::string> kServiceLaunch = {"service", "launch-core"};

fs::path asLaidOut(const Layout& layout) { return layout.launcher; }

// A case that changes only the Core and runs the launcher with the Core agent's words.
LauncherCase coreCase(std::string name, std::function<void(const fs::path& core)> change) {
  return {std::move(name), kServiceLaunch, [change](const Layout& layout) {
            change(layout.core);
            return layout.launcher;
          }};
}

std::vector<LauncherCase> launcherCases() {
  return {
      {"ServiceLaunchCore", kServiceLaunch, asLaidOut, true},
      {"TunnelLaunch", {"tunnel", "launch"}, asLaidOut, true},
      {"ThroughLinkFromOutside", kServiceLaunch,
       [](const Layout& layout) {
         fs::path link = layout.root / "bin" / "service-launcher";
         fs::create_directories(link.parent_path());
         fs::create_symlink(layout.launcher, link);
         return link;
       },
       true},
      {"LauncherPathOf1023Bytes", {"tunnel", "launch"},
       [](const Layout& layout) {
         return layOutBundle(folderForLauncherPathLength(layout.root, 1023) / "X.app");
       },
       true},

      {"NoArguments", {}, asLaidOut},
      {"OneWord", {"service"}, asLaidOut},
      {"ServiceLaunch", {"service", "launch"}, asLaidOut},
      {"TunnelLaunchCore", {"tunnel", "launch-core"}, asLaidOut},
      {"ThirdWord", {"service", "launch-core", "extra"}, asLaidOut},
      {"CapitalisedService", {"Service", "launch-core"}, asLaidOut},
      {"EmptyWords", {"", ""}, asLaidOut},

      {"CopyOutsideAnyBundle", kServiceLaunch,
       [](const Layout& layout) { return layOutBundle(layout.root / "X"); }},
      {"UpperCaseAppExtension", kServiceLaunch,
       [](const Layout& layout) { return layOutBundle(layout.root / "Y.APP"); }},
      // The same length as the real name, so only the name itself tells them apart.
      {"CopyUnderAnotherName", kServiceLaunch,
       [](const Layout& layout) {
         fs::path copy = layout.launcher.parent_path() / "TesselServiceLauncheR";
         placeLauncher(copy);
         return copy;
       }},
      {"CopyInContentsMacOS", kServiceLaunch,
       [](const Layout& layout) {
         fs::path macOS = layout.bundle / "Contents" / "MacOS";
         placeCore(macOS / "kestrel");
         placeLauncher(macOS / "TesselServiceLauncher");
         return macOS / "TesselServiceLauncher";
       }},
      {"LinkInBundleToCopyOutside", kServiceLaunch,
       [](const Layout& layout) {
         fs::path outside = layout.root / "elsewhere" / "TesselServiceLauncher";
         placeLauncher(outside);
         fs::remove(layout.launcher);
         fs::create_symlink(outside, layout.launcher);
         return layout.launcher;
       }},
      {"LauncherPathOf1024Bytes", {"tunnel", "launch"},
       [](const Layout& layout) {
         return layOutBundle(folderForLauncherPathLength(layout.root, 1024) / "X.app");
       }},

      coreCase("CoreMissing", [](const fs::path& core) { fs::remove(core); }),
      coreCase("CoreLinkToSignedCore",
               [](const fs::path& core) {
                 fs::rename(core, core.parent_path() / "kestrel-signed");
                 fs::create_symlink("kestrel-signed", core);
               }),
      coreCase("CoreFolder",
               [](const fs::path& core) {
                 fs::remove(core);
                 fs::create_directory(core);
               }),
      coreCase("CoreMode0644", [](const fs::path& core) { fs::permissions(core, fs::perms(0644)); }),
      coreCase("CoreUnsigned", [](const fs::path& core) { placeCore(core, std::nullopt); }),
      coreCase("CoreSignedAsOther",
               [](const fs::path& core) { placeCore(core, "app.tessel.other"); }),
      coreCase("CoreTampered", [](const fs::path& core) { tamper(core); }),
  };
}

class ServiceLauncherTest : public ::testing::TestWithParam<LauncherCase> {
 protected:
  tessel::testing::TemporaryFolder folder_;
};

TEST_P(ServiceLauncherTest, Run) {
  const LauncherCase& launcherCase = GetParam();
  Layout layout;
  layout.root = fs::canonical(folder_.path());
  layout.bundle = layout.root / "X.app";
  layout.launcher = layOutBundle(layout.bundle);
  layout.core = layout.bundle / "Contents" / "Helpers" / "kestrel";
  fs::path program = launcherCase.arrange(layout);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  fs::path record = layout.root / "record.json";
  std::vector<std::string> environment = {"TESSEL_RECORD_FILE=" + record.string(), kMarker};
  LauncherRun run = runLauncher(program, program.filename().string(), launcherCase.arguments,
                                environment, layout.root);
  ASSERT_TRUE(WIFEXITED(run.waitStatus)) << "wait status " << run.waitStatus;
  EXPECT_EQ(run.standardOutput, "");

  if (!launcherCase.accepted) {
    EXPECT_EQ(WEXITSTATUS(run.waitStatus), 78);
    EXPECT_EQ(run.standardError, kFailureLine);
    EXPECT_FALSE(fs::exists(record)) << readFile(record);
    return;
  }
  EXPECT_EQ(WEXITSTATUS(run.waitStatus), 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  ASSERT_TRUE(fs::exists(record));
  auto recorded = nlohmann::json::parse(readFile(record));
  // The launcher replaced itself: the Core ran in the very process the test started.
  EXPECT_EQ(recorded.at("pid").get<pid_t>(), run.pid);
  std::vector<std::string> argv = {"kestrel"};
  argv.insert(argv.end(), launcherCase.arguments.begin(), launcherCase.arguments.end());
  EXPECT_EQ(recorded.at("argv").get<std::vector<std::string>>(), argv);
  EXPECT_EQ(recorded.at("environment").get<std::vector<std::string>>(), environment);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceLauncherTest, ::testing::ValuesIn(launcherCases()),
                         [](const ::testing::TestParamInfo<LauncherCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace tessel::service_launcher
