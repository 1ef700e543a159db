#include "config/service/tunnel_token_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/environment_keys.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/create_folders.h"
#include "platform/errno_error.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

constexpr PrivateFileRefusals kTokenFileRefusals{
    kTunnelTokenPathNotSecure, kTunnelTokenPathNotSecure, kTunnelTokenPermissionsUnsafe};

constexpr PrivateFileRefusals kTunnelConfigurationRefusals{
    kTunnelConfigurationNotRegularFile, kTunnelConfigurationForeignOwner,
    kTunnelConfigurationPermissionsTooBroad};

[[noreturn]] void refuse(std::string_view message, std::vector<FormatArgument> arguments = {}) {
  throw ValidationError(formatMessage(L10n::text(message), arguments));
}

using platform::throwErrno;

// The status of the item at `path` itself (a link is not followed); none when nothing is there.
std::optional<struct stat> itemStatus(const std::filesystem::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return status;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwErrno("lstat", path);
}

// Creates `folder` owner-only when it is missing, and the folders above it with default
// permissions.
void createProductFolder(const std::filesystem::path& folder) {
  platform::createFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir", folder);
}

}  // namespace

std::string validatedTunnelToken(std::string_view text) {
  std::string token = base::trimBlanksAndLineBreaks(text);
  if (token.empty()) refuse(kTunnelTokenEmpty);
  // NUL and other controls would be refused only later, by the KEY=VALUE writer.
  if (base::holdsControlOrLineBreak(token)) refuse(kTunnelTokenNotSingleLine);
  if (token.size() > kMaximumTunnelTokenSize) refuse(kTunnelTokenInvalidLength);
  return token;
}

void TunnelTokenStore::persist(std::string_view text) const {
  std::string token = validatedTunnelToken(text);

  std::filesystem::path folder = paths.applicationSupportDirectory();
  createProductFolder(folder);
  // Set also when the folder existed: it keeps other users away from the file at every moment.
  if (::chmod(folder.c_str(), 0700) != 0) throwErrno("chmod", folder);

  std::filesystem::path file = paths.tunnelTokenFile();
  std::optional<struct stat> existing = itemStatus(file);
  if (existing && !S_ISREG(existing->st_mode)) refuse(kTunnelTokenPathNotSecure);
  if (!base::isValidUtf8(token)) refuse(kUnableToEncodeTunnelToken);

  // The writer creates the file with exactly 0600, so the mode needs no second step.
  platform::writeFileAtomically(file, token, {.mode = 0600, .syncToDisk = true});
}

std::optional<std::string> TunnelTokenStore::storedToken() const {
  std::filesystem::path file = paths.tunnelTokenFile();
  if (!itemStatus(file)) return std::nullopt;
  std::string content;
  try {
    content = readOwnerOnlyRegularFile(file, kMaximumTunnelTokenSize, kTokenFileRefusals);
  } catch (const platform::GuardedReadTooLarge&) {
    refuse(kTunnelTokenFormatInvalid);
  }
  if (!base::isValidUtf8(content)) refuse(kTunnelTokenFormatInvalid);
  return validatedTunnelToken(content);
}

std::optional<std::string> TunnelTokenStore::activeTunnelToken() const {
  std::filesystem::path file = paths.tunnelEnvironmentFile();
  if (!itemStatus(file)) return std::nullopt;
  std::string content;
  try {
    content = readOwnerOnlyRegularFile(file, kMaximumConfigurationFileSize,
                                       kTunnelConfigurationRefusals);
  } catch (const platform::GuardedReadTooLarge&) {
    refuse(kConfigurationFileTooLarge, {file.string()});
  }
  if (!base::isValidUtf8(content)) refuse(kTunnelConfigurationNotUtf8);
  std::map<std::string, std::string> values = ManagedEnvironment::parseValues(content);
  auto token = values.find(std::string(kTunnelTokenKey));
  if (token == values.end() || base::trimBlanksAndLineBreaks(token->second).empty()) {
    return std::nullopt;
  }
  return validatedTunnelToken(token->second);
}

}  // namespace tessel::config
