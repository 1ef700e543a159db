#include "config/orrin_device_status.h"

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

#include "base/json.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/validation_error.h"
#include "platform/guarded_read.h"

namespace tessel::config {
namespace {

// The Core writes a few hundred bytes; anything this large is not a device file.
constexpr std::size_t kMaximumDeviceFileSize = 1024 * 1024;

// A failure to read or decode the file, described in plain English like a platform error.
struct DeviceFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string readDeviceFile(const std::filesystem::path& deviceFile) {
  // The Core may keep the file behind a link; follow it, then read the target without blocking.
  std::error_code error;
  std::filesystem::path target = std::filesystem::canonical(deviceFile, error);
  if (error) throw std::system_error(error, "resolve " + deviceFile.string());
  auto requireRegularFile = [](const struct stat& status) {
    if (!S_ISREG(status.st_mode)) throw DeviceFileError("The device file is not a regular file.");
  };
  return platform::readGuarded(target, requireRegularFile, kMaximumDeviceFileSize);
}

std::string requiredMember(const base::Json& identity, const char* key) {
  if (!identity.contains(key)) {
    throw DeviceFileError(std::string("The data couldn't be read because the member \"") + key +
                          "\" is missing.");
  }
  auto value = base::stringMember(identity, key);
  if (!value) {
    throw DeviceFileError(std::string("The data couldn't be read because the member \"") + key +
                          "\" is not a string.");
  }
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
  if (!exists) return {};
  try {
    base::Json identity = base::parseJson(readDeviceFile(deviceFile));
    if (!identity.is_object()) {
      throw DeviceFileError("The data couldn't be read because it isn't a JSON object.");
    }
    std::string endpoint = requiredMember(identity, "endpoint");
    std::string nodeID = requiredMember(identity, "node_id");
    std::string deviceID = requiredMember(identity, "device_id");
    std::string deviceToken = requiredMember(identity, "device_token");
    if (endpoint.empty() || nodeID.empty() || deviceID.empty() || deviceToken.empty()) {
      throw ValidationError(L10n::text(kDeviceIdentityFileInvalid));
    }
    return {true, endpoint, nodeID, std::nullopt};
  } catch (const std::exception& error) {
    return unreadable(error.what());
  }
}

}  // namespace tessel::config
