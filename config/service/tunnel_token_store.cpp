#include "config/service/tunnel_token_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "base/text.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/errno_error.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

constexpr PrivateFileRefusals kTokenFileRefusals{
    kTunnelTokenPathNotSecure, kTunnelTokenPathNotSecure, kTunnelTokenPermissionsUnsafe};

[[noreturn]] void refuse(std::string_view message) { throw ValidationError(L10n::text(message)); }

using platform::throwErrno;

// The status of the item at `path` itself (a link is not followed); none when nothing is there.
std::optional<struct stat> itemStatus(const std::filesystem::path& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return status;
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwErrno("lstat", path);
}

// Creates each missing folder on the way to `folder` with mode 0700; existing ones stay as
// they are.
void createMissingFolders(const std::filesystem::path& folder) {
  if (folder.empty() || folder == folder.root_path() || itemStatus(folder)) return;
  createMissingFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("mkdir", folder);
}

}  // namespace

std::string validatedTunnelToken(std::string_view text) {
  std::string token = base::trimBlanksAndLineBreaks(text);
  if (token.empty()) refuse(kTunnelTokenEmpty);
  if (token.find_first_of("\n\r") != std::string::npos) refuse(kTunnelTokenNotSingleLine);
  if (token.size() > kMaximumTunnelTokenSize) refuse(kTunnelTokenInvalidLength);
  return token;
}

void TunnelTokenStore::persist(std::string_view text) const {
  std::string token = validatedTunnelToken(text);

  std::filesystem::path folder = paths.applicationSupportDirectory();
  createMissingFolders(folder);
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
  std::string content = readPrivateRegularFile(file);
  if (!base::isValidUtf8(content)) refuse(kKestrelConfigurationNotUtf8);
  std::map<std::string, std::string> values = ManagedEnvironment::parseValues(content);
  auto token = values.find("TUNNEL_TOKEN");
  if (token == values.end() || base::trimBlanksAndLineBreaks(token->second).empty()) {
    return std::nullopt;
  }
  return validatedTunnelToken(token->second);
}

}  // namespace tessel::config
