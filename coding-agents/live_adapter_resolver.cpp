/*
 * Finds a command line that can be started by looking at the file system on each call.
 * resolveAdapter builds one ordered folder list, which then serves the program lookup, the search
 * for node and the npm package roots. The configured command and both kinds of detection end in
 * `detected`, which fills the resolution and its localised detail. A failed attempt travels as an
 * empty optional until resolveAdapter turns it into the unavailable resolution.
 */
#include "coding-agents/live_adapter_resolver.h"

#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/paths.h"
#include "base/text.h"
#include "coding-agents/adapter_files.h"
#include "coding-agents/records/messages.h"
#include "config/format.h"
#include "config/l10n.h"

namespace tessel::coding_agents {
namespace {

namespace fs = std::filesystem;

using Folders = std::vector<fs::path>;

// The folders standardised, each path only once; the first occurrence keeps its place.
Folders uniqueFolders(const Folders& folders) {
  Folders unique;
  std::set<fs::path> seen;
  for (const fs::path& folder : folders) {
    fs::path standardised = base::standardisedPath(folder);
    // insert reports false for a path already seen, so "/usr/bin" given both as a fixed folder and
    // in the PATH is searched once, at the fixed folder's place.
    if (seen.insert(standardised).second) unique.push_back(standardised);
  }
  return unique;
}

ACPAdapterResolution detected(std::string command, std::vector<std::string> arguments,
                              std::vector<config::FormatArgument> shownPaths) {
  // The number of shown paths has to match the frame's "%@" marks: one path for a program run
  // directly, two for node and its script.
  std::string_view frame = shownPaths.size() == 1 ? kAdapterDetected : kAdapterDetectedWithNode;
  return {.available = true,
          .command = std::move(command),
          .arguments = std::move(arguments),
          .detail = config::formatMessage(config::L10n::text(frame), shownPaths)};
}

// The first executable node in folder order wins, so reordering the folders can change which node
// runs the scripts.
std::optional<fs::path> resolveNodeExecutable(const Folders& folders) {
  for (const fs::path& folder : folders) {
    if (std::optional<fs::path> node = executableFile(folder / "node")) return node;
  }
  return std::nullopt;
}

// The command line that runs the executable regular file `program` with `arguments`: node with
// its script, a node script through node, or the program itself.
std::optional<ACPAdapterResolution> resolveExecutableAdapter(const fs::path& program,
                                                             std::vector<std::string> arguments,
                                                             const Folders& folders) {
  if (program.filename() == "node") {
    // Node alone names no adapter. The first argument is taken as the script, so a node option
    // placed before it would be tested as a file path.
    if (arguments.empty()) return std::nullopt;
    fs::path script = base::standardisedPath(arguments.front());
    if (!resolvedRegularFile(script)) return std::nullopt;
    arguments.front() = script.string();
    return detected(program.string(), std::move(arguments), {program.string()});
  }
  if (isNodeScript(program)) {
    std::optional<fs::path> node = resolveNodeExecutable(folders);
    // A node script counts as unusable without a node in the search folders, even though the
    // script itself is executable.
    if (!node) return std::nullopt;
    // The script goes before its own arguments, or node would read them first: "/x/tool" with
    // "--a" becomes node with "/x/tool", "--a".
    arguments.insert(arguments.begin(), program.string());
    return detected(node->string(), std::move(arguments), {node->string(), program.string()});
  }
  return detected(program.string(), std::move(arguments), {program.string()});
}

// The adapter the user named by absolute path; a bare program name is never looked up.
std::optional<ACPAdapterResolution> resolveConfiguredAdapter(
    const std::string& configuredCommand, const std::vector<std::string>& configuredArguments,
    const Folders& folders) {
  std::string command = base::trimBlanksAndLineBreaks(configuredCommand);
  // A blank command trims to an empty text and fails here, so it counts as not configured;
  // "~/tool" fails too, as no home expansion takes place.
  if (!command.starts_with("/")) return std::nullopt;
  std::optional<fs::path> program = executableFile(command);
  if (!program) return std::nullopt;
  return resolveExecutableAdapter(*program, configuredArguments, folders);
}

std::optional<ACPAdapterResolution> detectProgram(const ACPAdapterSearch& search,
                                                  const Folders& folders) {
  std::vector<std::string> added(search.addedArguments.begin(), search.addedArguments.end());
  for (const fs::path& folder : folders) {
    for (std::string_view name : search.executableNames) {
      std::optional<fs::path> program = executableFile(folder / name);
      if (!program) continue;
      // A program that cannot be run, such as a node script without node, does not end the search;
      // a later folder may still hold a usable one.
      if (auto resolution = resolveExecutableAdapter(*program, added, folders)) return resolution;
    }
  }
  return std::nullopt;
}

std::optional<ACPAdapterResolution> detectPackage(const ACPAdapterSearch& search,
                                                  const Folders& folders) {
  if (!search.nodePackage) return std::nullopt;
  // Looked up before the package roots, since no package entry can be started without node.
  std::optional<fs::path> node = resolveNodeExecutable(folders);
  if (!node) return std::nullopt;
  for (const fs::path& root : npmPackageRoots(search.nodePackage->packageName, folders)) {
    if (std::optional<fs::path> entry = readNPMBinEntry(root, search.nodePackage->binName)) {
      // search.addedArguments is not applied on this route; both presets with a package have none.
      return detected(node->string(), {entry->string()}, {node->string(), entry->string()});
    }
  }
  return std::nullopt;
}

bool equivalentArgument(const std::string& first, const std::string& second) {
  if (first == second) return true;
  // Only two absolute paths are compared as files; options and relative texts have to be equal as
  // written.
  return first.starts_with("/") && second.starts_with("/") && sameResolvedPath(first, second);
}

// The same program file with arguments that are equal or name the same files.
bool equivalentAdapterFiles(const ACPAdapterResolution& first,
                            const ACPAdapterResolution& second) {
  if (!sameResolvedPath(first.command, second.command)) return false;
  // Has to come before the loop, which indexes both lists by the size of the first.
  if (first.arguments.size() != second.arguments.size()) return false;
  for (std::size_t i = 0; i < first.arguments.size(); ++i) {
    if (!equivalentArgument(first.arguments[i], second.arguments[i])) return false;
  }
  return true;
}

}  // namespace

LiveAdapterResolver::LiveAdapterResolver(AdapterSearchFolders folders)
    : folders_(std::move(folders)) {}

std::vector<fs::path> LiveAdapterResolver::searchDirectories(
    const fs::path& home, const std::map<std::string, std::string>& environment) const {
  Folders folders{home / ".local/bin"};
  folders.insert(folders.end(), folders_.fixedFolders.begin(), folders_.fixedFolders.end());
  if (auto path = environment.find("PATH"); path != environment.end()) {
    for (const std::string& piece : base::splitAt(path->second, ':')) {
      // An empty piece, which shells read as the current folder, is dropped: "/a::/b" adds just
      // "/a" and "/b".
      if (!piece.empty()) folders.emplace_back(piece);
    }
  }
  return uniqueFolders(folders);
}

ACPAdapterResolution LiveAdapterResolver::resolveAdapter(
    ACPAgentPreset preset, const std::string& configuredCommand,
    const std::vector<std::string>& configuredArguments, const fs::path& home,
    const std::map<std::string, std::string>& environment) const {
  Folders folders = searchDirectories(home, environment);
  std::optional<ACPAdapterResolution> configured =
      resolveConfiguredAdapter(configuredCommand, configuredArguments, folders);
  // Custom stops before detection, because its row in the preset table names nothing to search
  // for.
  if (preset == ACPAgentPreset::custom) {
    return configured ? *configured : unavailableResolution(preset);
  }
  const ACPAdapterSearch& search = adapterSearch(preset);
  std::optional<ACPAdapterResolution> found = detectProgram(search, folders);
  if (!found) found = detectPackage(search, folders);
  // When both are the same adapter, the detected one is returned, so command and detail show the
  // path from the search folders instead of the configured spelling, for instance a symbolic link
  // elsewhere.
  if (configured && found && equivalentAdapterFiles(*configured, *found)) return *found;
  if (configured) return *configured;
  if (found) return *found;
  return unavailableResolution(preset);
}

std::vector<fs::path> npmPackageRoots(std::string_view packageName, const Folders& folders) {
  fs::path components;
  for (const std::string& part : base::splitAt(packageName, '/')) components /= part;
  Folders roots;
  for (const fs::path& folder : folders) {
    roots.push_back(folder / "node_modules" / components);
    // npm's global layout puts packages beside "bin": "/usr/local/bin" also gives
    // "/usr/local/lib/node_modules", tried right after the folder's own "node_modules".
    if (folder.filename() == "bin") {
      roots.push_back(folder.parent_path() / "lib/node_modules" / components);
    }
  }
  return uniqueFolders(roots);
}

}  // namespace tessel::coding_agents
