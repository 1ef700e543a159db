#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "install/install_recovery.h"
#include "install/installer_records.h"
#include "install/installer_service.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "services/mcp_http_client.h"
#include "update/transaction_journal.h"

namespace tessel::install {

// What a runner takes besides its service; an empty member selects its default, which comes
// from the service's environment where the environment has one.
struct InstallerOptions {
  // Loopback requests to the Core's /mcp; default the environment's http.
  std::shared_ptr<services::MCPHTTPClient> localMCPHTTPClient;
  // The path of a supported web browser, or none; default BrowserSupportController's detector
  // with the executable-file test and the paths' home folder.
  std::function<std::optional<std::string>()> browserExecutableDetector;
  // `count` bytes from a cryptographically secure generator; default OpenSSL RAND_bytes.
  std::function<std::string(std::size_t count)> randomBytes;
  // Every wait of the installer (the quick-address poll); default the environment's clock.
  std::shared_ptr<base::Clock> clock;
  // Tolerated failures, one line each; default the environment's log.
  std::shared_ptr<platform::SystemLog> log;
  // The update journal's state; default update::DesktopUpdateTransactionRecovery::inspect with
  // this runner's log.
  std::function<update::Inspection(const config::AppPaths&)> inspectUpdateJournal;
};

// The installer: applies a configuration of the local Core as one transaction, verifies the
// Core's loopback endpoint, prepares the installed runtime for the running bundle and finalises
// the Core's Skill migration. Holds no mutable state; any number may exist over one service.
// Managed mode (the production and test identities) and plain mode (any other identity) differ
// where the members say so.
class InstallerRunner {
 public:
  explicit InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options = {});

  const std::shared_ptr<InstallerService> service;
  // The service's paths, taken at construction.
  const config::AppPaths paths;
  const std::shared_ptr<services::MCPHTTPClient> localMCPHTTPClient;
  const std::function<std::optional<std::string>()> browserExecutableDetector;
  const std::function<std::string(std::size_t)> randomBytes;
  const std::shared_ptr<base::Clock> clock;
  const std::shared_ptr<platform::SystemLog> log;
  const std::function<update::Inspection(const config::AppPaths&)> inspectUpdateJournal;
  // Runs the Core's commands: the service environment's runner.
  const std::shared_ptr<platform::ProcessRunner> processRunner;

  // Whether the identity is the production or the test identity.
  bool isManaged() const;

  // Entry and request validation (request_validation.cpp, installer_entry.cpp).

  // Validates the request, the managed inputs, the bundled Core and the app's location on the
  // calling thread, then runs runWithinLifecycle as one lifecycle operation and returns its
  // result. Nothing changes before that operation begins.
  InstallResult run(const InstallRequest& request,
                    const std::optional<std::string>& tesselServerAPIBaseURL,
                    const std::optional<std::string>& tesselPublicMCPEndpoint,
                    const std::optional<std::string>& sourceCommit);
  // Managed mode: the https origin (port kept, no trailing "/"); none in plain mode.
  std::optional<std::string> validatedTesselServerAPIBaseURL(
      const std::optional<std::string>& text) const;
  // Managed mode: the endpoint unchanged when present, non-empty and not padded; none in plain
  // mode.
  std::optional<std::string> validatedTesselPublicMCPEndpoint(
      const std::optional<std::string>& text) const;

  // Install transaction (install_transaction.cpp) and its recovery (install_recovery.cpp).

  // The install inside one lifecycle operation: the token cloudflared.env holds saved, the
  // services' state and the managed files recorded, then the services stopped, the configuration
  // written, the Core and Tunnel started and verified; a failure after the record goes to
  // recoverFromFailedInstall.
  InstallResult runWithinLifecycle(const InstallRequest& request,
                                   const std::optional<std::string>& serverURL,
                                   const std::optional<std::string>& providedTunnelToken,
                                   const std::optional<std::string>& serverAPIBaseURL,
                                   const std::optional<std::string>& publicMCPEndpoint,
                                   const std::optional<std::string>& sourceCommit,
                                   InstallerLifecycle& lifecycle);
  // Undoes a failed install (conflict or restore branch) and always throws: the install error
  // itself, ManagedRuntimeError::localConnectionInUse(true), or the combined ValidationError.
  [[noreturn]] void recoverFromFailedInstall(std::exception_ptr installError,
                                             RecoveryRecord& record,
                                             InstallerLifecycle& lifecycle);

  // Bundled runtime validation (bundled_runtime_validation.cpp).

  // The Core's resource check (managed mode), the Core executable, the Skills manifest and the
  // Core's --version against the app's runtime version. Blocks; throws.
  void validateBundledRuntime();

  // Configuration rendering (configuration_rendering.cpp).

  // The new kestrel.env and cloudflared.env. `presentEnvironment` is the present kestrel.env's
  // bytes when the caller already holds them (none: no file); without it the file is read.
  // Writes nothing, except a token from cloudflared.env that named mode saves.
  PreparedConfiguration prepareConfiguration(
      const InstallRequest& request, const std::optional<std::string>& serverURL,
      const std::optional<std::string>& serverAPIBaseURL,
      const std::optional<std::string>& publicMCPEndpoint,
      const std::optional<std::string>& providedTunnelToken,
      const std::optional<std::optional<std::string>>& presentEnvironment = std::nullopt);
  // One KEY='value' line per key in key order, a final line feed. Throws ValidationError
  // (config kConfigurationValueBreaksLine) for a value holding a line break or NUL.
  static std::string renderEnvironment(const std::map<std::string, std::string>& values);
  // 2 * byteCount lowercase hexadecimal digits of randomBytes(byteCount).
  std::string randomHex(std::size_t byteCount) const;

  // Managed files (managed_files.cpp).

  // The five managed files as they are now, in order; throws for a link or non-regular file.
  std::vector<FileSnapshot> snapshotManagedFiles() const;
  // Writes back (0600) or removes each file, in order; stops at the first failed write.
  void restoreManagedFiles(const std::vector<FileSnapshot>& snapshots) const;
  // The private, state, work and logs folders, created when missing and set to 0700.
  void createRuntimeDirectories() const;
  // Replaces `destination` with `bytes` through an owner-only temporary sibling and a rename.
  void writePrivateAtomically(std::string_view bytes, const std::filesystem::path& destination) const;
  // Folders, kestrel.env, cloudflared.env, the quick address removed, the token saved.
  void writePreparedConfiguration(const PreparedConfiguration& configuration) const;

  // Core Skills and tunnel component (core_setup.cpp).

  // Removes a left-over Skill migration receipt (managed mode), then `kestrel skill bootstrap`.
  void bootstrapCoreSkills() const;
  // `kestrel component install cloudflared --runtime-root <private folder> --json`; ready true.
  void prepareCloudflaredComponent() const;

  // Quick-tunnel address and source commit (quick_tunnel_address.cpp).

  // The accepted address in quick-tunnel-url.txt, trimmed; none for any failure.
  std::optional<std::string> currentQuickTunnelURL() const;
  // Polls currentQuickTunnelURL every 0.25 s on `clock` (on the background pool) until the
  // deadline; throws kQuickTunnelAddressTimedOut, or CancellationError when stopped.
  std::string waitForQuickTunnelURL(double timeoutSeconds, std::stop_token stop = {}) const;
  // Writes "<commit>\n" to managed-service-source-commit (0600, atomic).
  void recordManagedServiceSourceCommit(const std::string& commit) const;

  // Local MCP verification (local_mcp_verification.cpp).

  // Ownership, 401 without the key, ownership again, 202 with it.
  void verifyLocalMCP(const config::ServiceConfiguration& configuration,
                      const std::string& accessKey, std::stop_token stop = {});
  // One probe of `url` (5 s) through localMCPHTTPClient; every failure but cancellation becomes
  // kLocalMCPUnreachable.
  int localMCPStatus(const std::string& url, const std::optional<std::string>& accessKey,
                     std::stop_token stop = {});
  // verifyLocalMCP of the stored kestrel.env with its own access key (managed mode only).
  void verifyInstalledTesselLocalMCP(std::stop_token stop = {});

  // Product surface (product_surface.cpp).

  // Brings the installed runtime in line with the running bundle; restarts what the recorded
  // commit asks, then writes the marker and the commit.
  void prepareInstalledTesselProductSurface(bool tunnelWasOperational, const std::string& sourceCommit);

  // Skill migration finalisation (skill_migration_finalization.cpp).

  // Finalises a pending Skill migration once every gate passes; returns silently otherwise.
  void finalizeTesselSkillMigrationAfterHealthyService(std::stop_token stop = {});
  // Writes skill-migration-finalize-ready.json for the bundle, its commit and its Core's digest.
  void issueTesselSkillFinalizeReceipt() const;

 private:
  // The constructor proper, with every default filled in.
  InstallerRunner(std::shared_ptr<InstallerService> service, InstallerOptions options, int);
};

}  // namespace tessel::install
