#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QLocalServer>

namespace tessel::app {

// The message a second launch sends to the running app.
inline constexpr const char* kReopenMessage = "reopen";

// The socket of the app running for `applicationSupportDirectory` (one per product identity and
// home), in an owner-only folder of its own.
std::filesystem::path instanceSocketPath(const std::filesystem::path& applicationSupportDirectory);

// Sends kReopenMessage to the app listening on `socket`: true when one took it, false when none
// answers (no socket, or one left behind by an app that ended).
bool askRunningInstanceToReopen(const std::filesystem::path& socket);

// Listens on the instance socket for as long as it lives, calling `reopen` on the main thread for
// each kReopenMessage received. Makes the socket's folder owner-only when missing and replaces a
// socket left behind. Throws std::runtime_error when it cannot listen.
class InstanceServer {
 public:
  InstanceServer(const std::filesystem::path& socket, std::function<void()> reopen);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

 private:
  void accept();

  std::unique_ptr<QLocalServer> server_;
  std::function<void()> reopen_;
};

}  // namespace tessel::app
