#include "update/arbiter_copy_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/guarded_read.h"
#include "update/transaction_recovery.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
namespace recovery = DesktopUpdateTransactionRecovery;

constexpr std::string_view kNoPlatformPlan =
    "Kestrel update recovery: non-terminal macOS transaction has no platform plan.";
constexpr std::string_view kUnresolvedPath =
    "Kestrel update recovery: source Arbiter path could not be resolved safely.";
constexpr std::string_view kUntrustedPathPrefix =
    "Kestrel update recovery: source Arbiter path is not trusted: ";

// The copy is a whole program; anything larger is not one the build makes.
constexpr std::size_t kMaximumArbiterSize = std::size_t{512} * 1024 * 1024;

// The copy's canonical path when its canonical folder, the transaction's, lies inside the
// canonical arbiters folder, it is named as the copy must be, and the user may run it.
std::optional<fs::path> trustedCanonicalCopy(const config::AppPaths& paths,
                                             const DesktopUpdateTransactionEnvelope& transaction,
                                             const DesktopUpdateMacOSPlan& plan,
                                             const UpdateSettings& settings) {
  fs::path arbiters = recovery::arbitersDirectory(paths);
  std::optional<fs::path> canonicalArbiters = recovery::canonicalPath(arbiters / "");
  std::optional<fs::path> canonicalFolder =
      recovery::canonicalPath(arbiters / transaction.transactionID);
  std::optional<fs::path> canonicalCopy = recovery::canonicalPath(plan.sourceArbiterPath);
  if (!canonicalArbiters || !canonicalFolder || !canonicalCopy) {
    settings.log->log(kUnresolvedPath);
    return std::nullopt;
  }
  std::string prefix = canonicalArbiters->string();
  if (!prefix.ends_with('/')) prefix += '/';
  const std::string folder = canonicalFolder->string();
  bool trusted = folder.starts_with(prefix) &&
                 canonicalCopy->string() == folder + "/kestrel-arbiter" &&
                 ::access(canonicalCopy->c_str(), X_OK) == 0;
  if (!trusted) {
    settings.log->log(std::string(kUntrustedPathPrefix) + canonicalCopy->string());
    return std::nullopt;
  }
  return canonicalCopy;
}

// The running bundle's path as the journal spells it: no trailing separator.
std::string bundlePath(const config::AppPaths& paths) {
  std::string path = paths.appBundle.string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The transaction is this installation's: a well-formed id, this identity, this bundle.
bool boundToThisInstallation(const config::AppPaths& paths,
                             const DesktopUpdateTransactionEnvelope& transaction,
                             const DesktopUpdateMacOSPlan& plan) {
  return base::isLowercaseHex(transaction.transactionID, 32) &&
         plan.productNamespace == paths.productIdentity.productNamespace &&
         plan.targetAppPath == bundlePath(paths);
}

// The path names the expected copy literally: nothing to resolve, no link anywhere on it.
bool namedLiterally(const config::AppPaths& paths, const std::string& transactionID,
                    const std::string& sourceArbiterPath, const fs::path& canonicalCopy) {
  std::string standardised = fs::path(sourceArbiterPath).lexically_normal().string();
  return standardised == recovery::expectedArbiterPath(paths, transactionID).string() &&
         standardised == canonicalCopy.string();
}

// The copy's bytes, read through one descriptor opened without following a link and checked on
// that descriptor: a regular file of the user that the user may run.
bool digestMatches(const fs::path& copy, const std::optional<std::string>& expected) {
  if (!expected) return false;
  auto check = [](const struct stat& status) {
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IXUSR) == 0 ||
        status.st_uid != ::getuid()) {
      throw std::runtime_error("not the user's executable regular file");
    }
  };
  try {
    return base::sha256Hex(platform::readGuarded(copy, check, kMaximumArbiterSize)) == *expected;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line, '\n');) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// codesign's verdict on the copy against the arbiter's identifier, then its designated
// requirement, which must be that identifier clause alone.
bool signedAsArbiter(const fs::path& copy, const std::string& productNamespace,
                     const UpdateSettings& settings) {
  const std::string identifier = "identifier \"" + productNamespace + ".arbiter\"";
  const double timeout = settings.timings.codesignTimeout.count();
  try {
    platform::ProcessExecution verify = settings.processRunner->run(
        settings.tools.codesign, {"--verify", "--strict", "-R=" + identifier, copy.string()}, {},
        timeout);
    if (verify.status != 0) return false;
    platform::ProcessExecution display =
        settings.processRunner->run(settings.tools.codesign, {"-d", "-r-", copy.string()}, {}, timeout);
    if (display.status != 0) return false;
    for (const std::string& line : nonEmptyLines(display.output)) {
      if (line == "designated => " + identifier) return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<fs::path> verifiedArbiterCopy(const config::AppPaths& paths,
                                            const DesktopUpdateTransactionEnvelope& transaction,
                                            const UpdateSettings& settings) {
  if (!transaction.macOS) {
    settings.log->log(kNoPlatformPlan);
    return std::nullopt;
  }
  const DesktopUpdateMacOSPlan& plan = *transaction.macOS;
  std::optional<fs::path> copy = trustedCanonicalCopy(paths, transaction, plan, settings);
  if (!copy) return std::nullopt;
  if (!boundToThisInstallation(paths, transaction, plan)) return std::nullopt;
  if (!namedLiterally(paths, transaction.transactionID, plan.sourceArbiterPath, *copy)) {
    return std::nullopt;
  }
  if (!digestMatches(*copy, plan.sourceArbiterSHA256)) return std::nullopt;
  if (!signedAsArbiter(*copy, paths.productIdentity.productNamespace, settings)) {
    return std::nullopt;
  }
  return copy;
}

}  // namespace tessel::update
