#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::platform {

// One application process of this user.
struct RunningApplication {
  pid_t processIdentifier = 0;
  // The "<X>.app" folder its executable lies in.
  std::filesystem::path bundlePath;
  bool operator==(const RunningApplication&) const = default;
};

// The applications running for this user, as the workspace lists them.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;
  // Every running application whose bundle's CFBundleIdentifier equals `bundleIdentifier`, in
  // ascending pid order; empty when none runs. Never throws for a process or bundle that
  // cannot be examined: such a process is left out.
  virtual std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const = 0;
};

// The Linux implementation: a scan of the processes under `procRoot` owned by this process's
// real user, taking those whose executable is "<X>.app/Contents/MacOS/<file>" and whose
// "<X>.app/Contents/Info.plist" reads and holds the identifier.
class ProcessScanRunningApplications : public RunningApplications {
 public:
  explicit ProcessScanRunningApplications(std::filesystem::path procRoot = "/proc")
      : procRoot_(std::move(procRoot)) {}
  std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
      const std::string& bundleIdentifier) const override;

 private:
  std::filesystem::path procRoot_;
};

// The bundle of an application executable: "<X>.app/Contents/MacOS/<file>" gives "<X>.app";
// anything else (a helper in Contents/Helpers included) gives an empty path.
std::filesystem::path applicationBundleOfExecutable(const std::filesystem::path& executable);

}  // namespace tessel::platform
