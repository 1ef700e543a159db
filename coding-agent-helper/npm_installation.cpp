/*
 * Installs one release into the candidate slot by running npm twice. The first pass writes just
 * the lock file, which must pass validateLock; the second installs from that lock and must leave
 * it unchanged. npm works with its own configuration, cache and home in a folder inside the
 * candidate, which is removed before installedPackage reads the result. FolderRemoval guards take
 * the candidate away again whenever a step throws.
 */
#include "coding-agent-helper/npm_installation.h"

#include <sys/stat.h>

#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/paths.h"
#include "base/text.h"
#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/lock_rules.h"
#include "coding-agent-helper/npm_command.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"
#include "platform/errno_error.h"
#include "platform/guarded_read.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

constexpr std::string_view kNpmPrivateFolder = "npm-private";
constexpr std::size_t kLargestNpmrc = 1024 * 1024;

// Removes a folder and all it holds when it goes away, unless kept; a failure is ignored.
class FolderRemoval {
 public:
  explicit FolderRemoval(fs::path folder) : folder_(std::move(folder)) {}
  ~FolderRemoval() {
    if (kept_) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  FolderRemoval(const FolderRemoval&) = delete;
  FolderRemoval& operator=(const FolderRemoval&) = delete;
  void keep() { kept_ = true; }

 private:
  fs::path folder_;
  bool kept_ = false;
};

std::string readLock(const fs::path& slot) {
  // A plain read with the size limit of private files: npm chose this file's mode, and it is made
  // owner-only after both passes.
  platform::ReadPolicy policy{.maxBytes = config::TesselPrivateFiles::kMaximumPrivateFileSize};
  return platform::readFile(slot / kPackageLockFileName, policy);
}

void setOwnerOnly(const fs::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) platform::throwErrno("chmod", file);
}

// The private folder npm runs in: its configuration files, cache, home and temporary folder.
struct NpmPrivate {
  fs::path folder;
  fs::path userConfig() const { return folder / "user.npmrc"; }
  fs::path globalConfig() const { return folder / "global.npmrc"; }
  fs::path cache() const { return folder / "cache"; }
};

NpmPrivate makeNpmPrivate(const fs::path& candidate, const fs::path& node) {
  NpmPrivate npm{candidate / kNpmPrivateFolder};
  config::TesselPrivateFiles::createPrivateDirectory(npm.folder);
  // The empty user configuration takes the place of the user's own .npmrc, so no settings from
  // there reach the run. The global one holds at most a cafile line.
  platform::writeFileAtomically(npm.userConfig(), "", {.mode = 0600});
  platform::writeFileAtomically(npm.globalConfig(), globalCAFileSetting(node), {.mode = 0600});
  return npm;
}

std::vector<std::string> commonArguments(const fs::path& script, const NpmPrivate& npm,
                                         const RegistryOrigin& registry, const fs::path& candidate) {
  // The script comes first because the program being run is node. --ignore-scripts keeps the
  // packages' install scripts from running, --engine-strict turns an engine mismatch into an
  // error, and --json puts the error report on standard output, where runNpmCommand looks for it.
  return {script.string(),
          "--registry=" + registry.text() + "/",
          "--userconfig=" + npm.userConfig().string(),
          "--globalconfig=" + npm.globalConfig().string(),
          "--cache=" + npm.cache().string(),
          "--engine-strict",
          "--omit=dev",
          "--ignore-scripts",
          "--no-audit",
          "--no-fund",
          "--json",
          // npm would otherwise walk up to a package.json or node_modules above the candidate.
          "--prefix=" + candidate.string()};
}

EnvironmentMap npmEnvironment(const fs::path& node, const NpmPrivate& npm,
                              const NpmSettings& settings) {
  // This is the child's whole environment. The chosen node's folder leads PATH, so a "node"
  // started by name is the same one.
  EnvironmentMap environment{{"HOME", npm.folder.string()},
                             {"PATH", node.parent_path().string() + ":/usr/bin:/bin"},
                             {"TMPDIR", npm.folder.string()}};
  if (settings.extraCACertificates) {
    environment["NODE_EXTRA_CA_CERTS"] = *settings.extraCACertificates;
  }
  return environment;
}

void runNpm(const NpmCommand& common, std::vector<std::string> words,
            std::chrono::milliseconds timeout) {
  // Works on a copy, so the first pass's words and timeout do not carry over into the second.
  NpmCommand command = common;
  command.arguments.insert(command.arguments.end(), words.begin(), words.end());
  command.timeout = timeout;
  runNpmCommand(command);
}

// The lock file the lock-only run wrote, once it passes the lock rules.
std::string checkedLock(const fs::path& candidate, const NpmRelease& release,
                        const RegistryOrigin& registry) {
  // The raw text is returned so that the caller can compare the file byte for byte after the
  // second pass.
  std::string bytes = readLock(candidate);
  base::Json lock = base::parseJson(bytes);
  if (!lock.is_object()) fail(TesselCodingAgentError::invalidPackage);
  validateLock(lock, release.name, release.version, release.integrity, registry);
  return bytes;
}

void runBothPasses(const fs::path& candidate, const fs::path& node, const NpmRelease& release,
                   const RegistryOrigin& registry, const NpmSettings& settings) {
  // Looked up first, so a missing npm fails before the private folder is made.
  fs::path script = npmScript(node);
  NpmPrivate npm = makeNpmPrivate(candidate, node);
  FolderRemoval npmRemoval(npm.folder);
  NpmCommand common{.program = node,
                    .arguments = commonArguments(script, npm, registry, candidate),
                    .workingDirectory = candidate,
                    .environment = npmEnvironment(node, npm, settings)};
  // --save-exact writes the dependency as "1.2.3" instead of "^1.2.3", which validateLock requires
  // of the root entry.
  runNpm(common, {"install", release.name + "@" + release.version, "--package-lock-only", "--save-exact"},
         settings.resolveTimeout);
  std::string lock = checkedLock(candidate, release, registry);
  // "ci" installs what the lock lists instead of resolving versions anew, so the checked lock
  // decides what is installed.
  runNpm(common, {"ci"}, settings.installTimeout);
  if (readLock(candidate) != lock) fail(TesselCodingAgentError::invalidPackage);
  // installedPackage reads the lock file as a private file, so the mode must be narrowed before it
  // is called.
  setOwnerOnly(candidate / "package.json");
  setOwnerOnly(candidate / kPackageLockFileName);
  // The guard would ignore a failed removal. Switching it off and removing the folder here lets
  // the error through, and installCandidate's guard then drops the whole candidate. The folder
  // must be gone before the payload digest of the slot is taken.
  npmRemoval.keep();
  fs::remove_all(npm.folder);
}

// The value of an npmrc line "key = value" whose key is `key`.
std::optional<std::string> npmrcValue(std::string_view line, std::string_view key) {
  std::string text = base::trimBlanks(line);
  std::size_t equals = text.find('=');
  // Cuts at the first "=", so the value may hold more of them. A commented line such as ";
  // cafile=/a.pem" has the key "; cafile" and does not match.
  if (equals == std::string::npos || base::trimBlanks(text.substr(0, equals)) != key) {
    return std::nullopt;
  }
  return base::trimBlanks(std::string_view(text).substr(equals + 1));
}

}  // namespace

fs::path npmScript(const fs::path& node) {
  // For /opt/node/bin/node this is /opt/node/lib/node_modules/npm/bin/npm-cli.js.
  fs::path bundled = node.parent_path().parent_path() / "lib/node_modules/npm/bin/npm-cli.js";
  std::error_code error;
  fs::path script = bundled;
  if (!fs::exists(bundled, error)) {
    // Otherwise the "npm" beside node is followed to its target. An unresolved one gives an empty
    // path, which fails the extension test below, as does a shell wrapper without ".js".
    script = base::resolvedPath(node.parent_path() / "npm").value_or(fs::path());
  }
  if (script.extension() != ".js" || !fs::is_regular_file(script, error)) {
    fail(TesselCodingAgentError::missingRuntime);
  }
  return script;
}

std::string globalCAFileSetting(const fs::path& node) {
  fs::path npmrc = node.parent_path().parent_path() / "etc/npmrc";
  std::string text;
  try {
    text = platform::readFile(npmrc, {.noFollow = false, .maxBytes = kLargestNpmrc});
  } catch (const std::exception&) {
    return "";
  }
  std::string setting;
  for (const std::string& line : base::splitAt(text, '\n')) {
    std::optional<std::string> value = npmrcValue(line, "cafile");
    // The last usable line wins. A value with a control character or line break is skipped, as it
    // could add lines of its own to the written configuration.
    if (value && !base::holdsControlOrLineBreak(*value)) setting = "cafile=" + *value + "\n";
  }
  return setting;
}

InstalledPackage installCandidate(const TesselCodingAgentInstallation& installation,
                                  std::string_view profile, const NpmRelease& release,
                                  const NpmSettings& settings) {
  if (!installation.node) fail(TesselCodingAgentError::missingRuntime);
  fs::path candidate = slotFolder(installation, profile, kSlotCandidate);
  config::TesselPrivateFiles::createPrivateDirectory(candidate);
  // Set after the folder has been created, so a failed creation removes nothing.
  FolderRemoval candidateRemoval(candidate);
  runBothPasses(candidate, *installation.node, release, installation.registry, settings);
  // Reads the slot back from disk under the same rules as any later reader, so a package that
  // breaks them is removed rather than left as a candidate.
  std::optional<InstalledPackage> package = installedPackage(installation, profile, kSlotCandidate);
  if (!package) fail(TesselCodingAgentError::invalidPackage);
  // Reached only once all checks have passed; until then any exception deletes the slot.
  candidateRemoval.keep();
  return *package;
}

}  // namespace tessel::coding_agent_helper
