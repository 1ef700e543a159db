/*
 * Builds the live environment in one helper; the two public forms differ only in where the bundle
 * and its folder come from. The log and the process runner are made before the parts that share
 * them: both openers take the pair, and the agent management takes the log.
 */
#include "platform/environment.h"

#include <unistd.h>

#include <utility>

#include "net/local_url_session_http_client.h"

namespace tessel::platform {
namespace {

// Every live seam but the bundle and its agents.
Environment liveWithBundle(std::shared_ptr<MainBundle> bundle, const std::filesystem::path& appBundle) {
  Environment result;
  result.log = std::make_shared<StandardSystemLog>();
  result.processRunner = std::make_shared<LiveProcessRunner>();
  result.serviceManagement =
      std::make_shared<LaunchdServiceManagement>(appBundle, LaunchdClientOptions::live(), result.log);
  result.clock = std::make_shared<base::SteadyClock>();
  result.mainBundle = std::move(bundle);
  result.toolPaths = buildToolPaths();
  result.uid = ::getuid();
  result.languages = std::make_shared<EnvironmentLanguagePreferences>();
  result.http = std::make_shared<net::LocalURLSessionHTTPClient>();
  result.opener = liveFolderOpener(result.log, result.processRunner);
  result.settingsOpener = liveSettingsOpener(result.log, result.processRunner);
  return result;
}

}  // namespace

Environment Environment::live() {
  std::shared_ptr<MainBundle> bundle = makeLiveMainBundle();
  // Taken before the next line moves the pointer away; a bundle without a path leaves the agent
  // management with an empty one.
  std::filesystem::path appBundle = bundle->bundlePath().value_or(std::filesystem::path());
  return liveWithBundle(std::move(bundle), appBundle);
}

Environment Environment::live(const std::filesystem::path& appBundle) {
  return liveWithBundle(makeBundleAt(appBundle), appBundle);
}

}  // namespace tessel::platform
