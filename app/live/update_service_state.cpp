/*
 * Keeps a freeze record's bytes across a freeze: the optional returned by the first function tells
 * the second whether to write the old bytes back or to remove the record the freeze left.
 */
#include "app/live/update_service_state.h"

#include <exception>

#include "base/paths.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"

namespace tessel::app {
std::optional<std::string> savedFreezeRecord(const std::filesystem::path& file) {
  if (!base::somethingAt(file)) return std::nullopt;
  return config::TesselPrivateFiles::readPrivate(file);
}

void restoreFreezeRecord(const std::filesystem::path& file, const std::optional<std::string>& before) {
  try {
    if (before) {
      platform::writeFileAtomically(file, *before);
    } else {
      std::filesystem::remove(file);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tessel::app
