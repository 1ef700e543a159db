#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "internal/context/context.h"
#include "internal/updateengine/driver.h"
#include "internal/updateengine/store.h"
#include "internal/updateengine/transaction.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// How long the trial waits for the new app's hand-off, and the rollback for the restored one's.
inline constexpr std::chrono::seconds kHandoffWait{60};
// How long the Core gets to answer healthy with the wanted version after a hand-off.
inline constexpr std::chrono::seconds kCoreVersionWait{45};
// How long the app at the installed path gets to exit before it is killed.
inline constexpr std::chrono::seconds kAppStopLimit{15};
// How long the processes of one booted-out agent get to exit.
inline constexpr std::chrono::seconds kServiceStopLimit{15};
// The pause between two reads of a hand-off that is not there yet.
inline constexpr std::chrono::milliseconds kHandoffPollInterval{250};

// The macOS-shaped driver of an update: swaps the bundles at the plan's installed and trial
// paths, stops and starts the app with `open`, and proves through the hand-off, launchd and the
// process table that the new (or the restored) app and its services took over. Product mode when
// the plan names a product namespace, standalone mode otherwise.
class DarwinDriver final : public updateengine::Driver {
 public:
  // A driver for the update root `root` (trimmed, made absolute; "macOS update root is
  // required" when blank), running the tools at `tools`.
  explicit DarwinDriver(std::string_view root, platform::ToolPaths tools = platform::buildToolPaths());

  // The absolute update root.
  const std::filesystem::path& root() const { return store_.root; }

  // Checks both bundles and the frozen services, removes a stale hand-off, stops the installed
  // app, writes the start notice, swaps the bundles, checks the new one and opens it.
  void PrepareTrial(const context::Context& ctx, const updateengine::Transaction& journal) override;
  // Waits for the new app's hand-off, proves its services and waits for the Core's version; gives
  // the warnings (re-authorisation, approval) in that order.
  std::vector<std::string> VerifyTrial(const context::Context& ctx,
                                       const updateengine::Transaction& journal) override;
  // Nothing: the swap is already in place.
  void Commit(const context::Context& ctx, const updateengine::Transaction& journal) override;
  // Stops the installed build's services and app, puts the source bundle back at the installed
  // path as the bundles on disk prove, writes the failure notice and, when the app or its
  // services were in use, reopens it and proves that it came back. Failures after the service
  // stop are collected and thrown joined, one per line.
  void Rollback(const context::Context& ctx, const updateengine::Transaction& journal) override;

  // The journal's macOS plan once it passes the plan rules; throws the first rule broken.
  const updateengine::MacOSPlan& plan(const updateengine::Transaction& journal) const;

 private:
  updateengine::Store store_;
  platform::ToolPaths tools_;
};

}  // namespace tessel::updateplatform
