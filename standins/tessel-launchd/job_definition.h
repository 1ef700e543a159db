#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace tessel::standins::launchd {

// A job definition that cannot be loaded: missing, a link, malformed, or naming a program that
// leads out of its bundle. what() says which and why.
struct DefinitionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// When a job is started again after it ended on its own.
struct KeepAlive {
  // KeepAlive true: always.
  bool always = false;
  // KeepAlive {SuccessfulExit: b}: when the exit's success (status 0) equals b.
  std::optional<bool> successfulExit{};

  bool operator==(const KeepAlive&) const = default;

  // Whether a job that ended with this success is started again.
  bool respawns(bool success) const;
  // Whether KeepAlive asks for a run at all; launchd then starts the job at load.
  bool active() const { return always || successfulExit.has_value(); }
};

// One launchd job as its property list defines it.
struct JobDefinition {
  std::string label{};
  // The property list it was read from.
  std::filesystem::path plist{};
  // The app bundle the property list ships in; none for a job bootstrapped from elsewhere.
  std::optional<std::filesystem::path> bundle{};
  // BundleProgram (relative to the bundle) for a bundle job; the absolute Program (or first
  // ProgramArguments element) otherwise.
  std::string program{};
  // ProgramArguments as written, argv[0] first; empty means argv is the program's path alone.
  std::vector<std::string> programArguments{};
  bool runAtLoad = false;
  KeepAlive keepAlive{};
  // Seconds between the end of a kept-alive job and its next start.
  double throttleInterval = 10;
  // Seconds between SIGTERM and SIGKILL when the job is stopped.
  double exitTimeOut = 20;
  std::map<std::string, std::string> environmentVariables{};
  std::optional<std::string> standardOutPath{};
  std::optional<std::string> standardErrorPath{};

  bool operator==(const JobDefinition&) const = default;

  // Whether loading the job starts it (RunAtLoad, or KeepAlive, which needs a first run).
  bool startsAtLoad() const { return runAtLoad || keepAlive.active(); }
};

// The bundle of a property list at "<X>.app/Contents/Library/LaunchAgents/<name>", or none.
std::optional<std::filesystem::path> bundleOfDefinition(const std::filesystem::path& plist);

// The job defined by the property list `plist`, shipped in `bundle` (none: outside a bundle).
// Refuses a plist that is a symbolic link or (for a bundle) resolves outside the bundle, and a
// program that does not resolve to a regular file inside the bundle. Throws DefinitionError.
JobDefinition readJobDefinition(const std::filesystem::path& plist,
                                const std::optional<std::filesystem::path>& bundle);

// The job a property list's dictionary defines; checks the keys and their types, and that a
// bundle job's BundleProgram is relative without "..", but not the file system.
JobDefinition jobDefinitionFromDictionary(const base::Json& dictionary,
                                          const std::filesystem::path& plist,
                                          const std::optional<std::filesystem::path>& bundle);

// The absolute path the job's program resolves to now: for a bundle job a regular file whose
// every link stays inside the bundle. Checked at load and again at each start, since a bundle
// may change while its job is loaded. Throws DefinitionError.
std::filesystem::path resolveProgram(const JobDefinition& job);

// The argv a start uses: ProgramArguments, or the resolved program path alone.
std::vector<std::string> jobArguments(const JobDefinition& job,
                                      const std::filesystem::path& resolvedProgram);

}  // namespace tessel::standins::launchd
