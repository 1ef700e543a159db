/*
 * Finds a usable node by running candidates rather than judging them by their location.
 * resolveNode walks the folders in order and gives each executable "node" to probe, which runs a
 * small script in it; acceptedPath then judges the printed report. A candidate that fails in any
 * of these steps is passed over and the search goes on, within one overall time limit.
 */
#include "coding-agent-helper/node_discovery.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>

#include "base/json.h"
#include "coding-agent-helper/adapter_environment.h"
#include "platform/child_process.h"

namespace tessel::coding_agent_helper {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Run with -p, which prints the value of the expression. The major version is the part before the
// first dot, so "22.4.1" reports 22.
constexpr std::string_view kProbeScript =
    "JSON.stringify({path:process.execPath,major:Number(process.versions.node.split('.')[0]),"
    "arch:process.arch})";
constexpr std::size_t kProbeOutputLimit = 4095;
// A killed probe is gone at once; this only bounds the wait for the kernel to reap it.
constexpr std::chrono::milliseconds kProbeKillWait{200};

bool isExecutable(const fs::path& file) { return ::access(file.c_str(), X_OK) == 0; }

// Splits the search path at its colons and drops empty pieces: "/a::/b" gives "/a" and "/b".
// Without a further colon, find returns npos, which min turns into the end of the text, so the
// last piece is taken and the loop ends.
std::vector<fs::path> fixedFolders(const fs::path& home) {
  std::vector<fs::path> folders;
  std::string path = fixedSearchPath(home);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find(':', start), path.size());
    if (end > start) folders.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The node that the probe's output names, when it is one the adapters can use.
std::optional<fs::path> acceptedPath(const std::string& output) {
  base::Json report;
  try {
    report = base::parseJson(output);
  } catch (const base::JsonError&) {
    return std::nullopt;
  }
  std::optional<std::string> path = base::stringMember(report, "path");
  std::optional<std::int64_t> major = base::int64Member(report, "major");
  std::optional<std::string> arch = base::stringMember(report, "arch");
  if (!path || !major || !arch) return std::nullopt;
  if (*major < kMinimumNodeMajor || *arch != kNodeArchitecture) return std::nullopt;
  // The answer is the path node reports for itself, not the candidate's, so it needs its own check
  // that it is absolute and executable.
  if (!path->starts_with("/") || !isExecutable(*path)) return std::nullopt;
  return fs::path(*path);
}

std::optional<fs::path> probe(const fs::path& candidate, const fs::path& home,
                              const EnvironmentMap& environment, Clock::time_point deadline) {
  platform::ChildProcessRequest request;
  request.executable = candidate.string();
  request.arguments = {"-p", std::string(kProbeScript)};
  request.environment = environment;
  request.wholeEnvironment = true;
  request.workingDirectory = home;
  request.input.kind = platform::ChildInput::Kind::null;
  request.error.kind = platform::ChildOutput::Kind::discarded;
  // One byte above the limit, so that output which is too long can be told from output of exactly
  // 4,095 bytes.
  request.captureLimit = kProbeOutputLimit + 1;
  request.deadline = deadline;
  request.killWait = kProbeKillWait;
  try {
    platform::ChildProcessResult result = platform::runChildProcess(request);
    if (result.signaled || result.status != 0) return std::nullopt;
    if (result.outputTruncated || result.output.size() > kProbeOutputLimit) return std::nullopt;
    return acceptedPath(result.output);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<fs::path> resolveNode(const fs::path& home, const EnvironmentMap& own,
                                    const NodeSearch& search) {
  // Built once, as all probes run with the same environment.
  EnvironmentMap environment = adapterEnvironment(home, {}, own);
  Clock::time_point searchEnd = Clock::now() + search.searchLimit;
  std::vector<fs::path> folders = search.folders.empty() ? fixedFolders(home) : search.folders;
  for (const fs::path& folder : folders) {
    if (Clock::now() >= searchEnd) return std::nullopt;
    fs::path candidate = folder / "node";
    if (!isExecutable(candidate)) continue;
    // A probe gets its own limit or what is left of the search, whichever is shorter. With the
    // defaults, one that starts after 1,800 ms has 200 ms rather than 500.
    Clock::time_point deadline = std::min(Clock::now() + search.probeLimit, searchEnd);
    if (std::optional<fs::path> node = probe(candidate, home, environment, deadline)) return node;
  }
  return std::nullopt;
}

}  // namespace tessel::coding_agent_helper
