/*
 * Turns the Core's device file into a pairing status. load tests that the file exists, reads it
 * whole, parses it and checks its members, in that order, and the first failure ends the chain.
 * The helpers report a bad file by throwing, mostly through refuse with text that is already
 * localised, and load turns the exception into a status with errorMessage set.
 */
#include "config/orrin_device_status.h"

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

// The Core writes a few hundred bytes; anything this large is not a device file.
constexpr std::size_t kMaximumDeviceFileSize = 1024 * 1024;

// Why the file cannot be used, already in the user's language.
struct DeviceFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(std::string_view message, std::vector<FormatArgument> arguments = {}) {
  throw DeviceFileError(formatMessage(L10n::text(message), arguments));
}

std::string readDeviceFile(const std::filesystem::path& deviceFile) {
  // The Core may keep the file behind a link; follow it, then read the target without blocking.
  std::error_code error;
  // canonical needs the target to exist, so a file removed after load's existence test fails here
  // and is reported as unreadable, not as unpaired.
  std::filesystem::path target = std::filesystem::canonical(deviceFile, error);
  if (error) throw std::system_error(error, "resolve " + deviceFile.string());
  auto requireRegularFile = [](const struct stat& status) {
    if (!S_ISREG(status.st_mode)) refuse(kDeviceFileNotRegularFile);
  };
  try {
    return platform::readGuarded(target, requireRegularFile, kMaximumDeviceFileSize);
  } catch (const platform::GuardedReadTooLarge&) {
    refuse(kDeviceFileNotInCorrectFormat);
  }
}

base::Json parsedIdentity(const std::string& text) {
  base::Json identity;
  try {
    identity = base::parseJson(text);
  } catch (const base::JsonError&) {
    refuse(kDeviceFileNotInCorrectFormat);
  }
  // Valid JSON such as [] or 3 parses but has no named members to look up, so it stops here.
  if (!identity.is_object()) refuse(kDeviceFileNotJSONObject);
  return identity;
}

std::string requiredMember(const base::Json& identity, const char* key) {
  // A missing key and a wrong type get separate messages: {"node_id": 7} passes this test and is
  // refused by the next. An empty string passes both and is left to load.
  if (!identity.contains(key)) refuse(kDeviceFileMemberMissing, {key});
  auto value = base::stringMember(identity, key);
  if (!value) refuse(kDeviceFileMemberNotString, {key});
  return *value;
}

OrrinDeviceStatus unreadable(std::string_view description) {
  OrrinDeviceStatus status;
  status.errorMessage =
      formatMessage(L10n::text(kUnableToReadDeviceIdentity), {std::string(description)});
  return status;
}

}  // namespace

OrrinDeviceStatus OrrinDeviceStatus::load(const std::filesystem::path& deviceFile) {
  std::error_code error;
  bool exists = std::filesystem::exists(deviceFile, error);
  if (error) return unreadable(error.message());
  // exists follows links and sets no error for a missing path, so a dangling link also counts as
  // not paired.
  if (!exists) return {};
  try {
    base::Json identity = parsedIdentity(readDeviceFile(deviceFile));
    std::string endpoint = requiredMember(identity, "endpoint");
    std::string nodeID = requiredMember(identity, "node_id");
    std::string deviceID = requiredMember(identity, "device_id");
    std::string deviceToken = requiredMember(identity, "device_token");
    if (endpoint.empty() || nodeID.empty() || deviceID.empty() || deviceToken.empty()) {
      refuse(kDeviceIdentityFileInvalid);
    }
    return {true, endpoint, nodeID, std::nullopt};
  } catch (const std::exception& error) {
    return unreadable(error.what());
  }
}

}  // namespace tessel::config
