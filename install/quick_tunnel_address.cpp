#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "base/async/run_and_wait.h"
#include "base/cancellation.h"
#include "base/text.h"
#include "base/url.h"
#include "config/app_paths.h"
#include "config/l10n.h"
#include "config/quick_tunnel_host.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/guarded_read.h"
#include "services/service_controller.h"

namespace tessel::install {
namespace {

// Far more than one URL and its line break; a larger file is no address.
constexpr std::size_t kMaximumAddressFileSize = 64 * 1024;

constexpr std::chrono::milliseconds kPollInterval(250);

// The file's bytes when it is a regular file reached without a link; none for anything else. A
// named pipe is seen as one on the descriptor, opened without waiting for a writer.
std::optional<std::string> readAddressFile(const std::filesystem::path& file) {
  try {
    return platform::readFile(file, {.maxBytes = kMaximumAddressFileSize});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The time-out as a duration on the clock; anything not positive (NaN included) is none, and an
// absurdly long one is cut to a century so the deadline cannot overflow.
std::chrono::nanoseconds waitDuration(double timeoutSeconds) {
  constexpr double kCentury = 100.0 * 365 * 24 * 60 * 60;
  if (!(timeoutSeconds > 0)) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(timeoutSeconds < kCentury ? timeoutSeconds : kCentury));
}

}  // namespace

std::optional<std::string> InstallerRunner::currentQuickTunnelURL() const {
  std::optional<std::string> bytes = readAddressFile(paths.quickTunnelURLFile());
  if (!bytes || !base::isValidUtf8(*bytes)) return std::nullopt;
  std::string text = base::trimBlanksAndLineBreaks(*bytes);
  std::optional<base::Url> url = base::parseUrl(text);
  if (!url || url->scheme != "https") return std::nullopt;
  if (url->host.empty() || !url->host.ends_with(config::kQuickTunnelHostSuffix)) {
    return std::nullopt;
  }
  return text;
}

std::string InstallerRunner::waitForQuickTunnelURL(double timeoutSeconds, std::stop_token stop) const {
  return base::runAndWait([this, timeoutSeconds, stop]() -> std::string {
    const base::SteadyTime deadline = clock->now() + waitDuration(timeoutSeconds);
    while (clock->now() < deadline) {
      if (stop.stop_requested()) throw base::CancellationError();
      if (std::optional<std::string> address = currentQuickTunnelURL()) return *address;
      if (!clock->sleepFor(kPollInterval, stop)) throw base::CancellationError();
    }
    throw config::ValidationError(config::L10n::text(kQuickTunnelAddressTimedOut));
  });
}

void InstallerRunner::recordManagedServiceSourceCommit(const std::string& commit) const {
  writePrivateAtomically(commit + "\n", paths.managedServiceSourceCommitFile());
}

}  // namespace tessel::install
