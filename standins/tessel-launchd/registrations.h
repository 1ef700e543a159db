#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::standins::launchd {

// One agent registered through the service-management interface. It persists across daemon
// restarts until it is unregistered; at start the daemon loads the approved ones, as a login does.
struct Registration {
  std::string label{};
  // The definition's file name in <bundle>/Contents/Library/LaunchAgents.
  std::string plistName{};
  // The app bundle, as its canonical absolute path.
  std::string bundle{};
  // Allowed to run; false while it awaits the user's approval.
  bool approved = true;

  bool operator==(const Registration&) const = default;

  // <bundle>/Contents/Library/LaunchAgents/<plistName>.
  std::filesystem::path plist() const;
};

// The registrations in `file`; none when it does not exist. Throws std::runtime_error when it
// is malformed and std::system_error when it cannot be read.
std::vector<Registration> readRegistrations(const std::filesystem::path& file);

// Replaces `file` atomically (mode 0600) with the registrations. Throws std::system_error.
void writeRegistrations(const std::filesystem::path& file,
                        const std::vector<Registration>& registrations);

}  // namespace tessel::standins::launchd
