#pragma once

#include <memory>
#include <string>

#include <QObject>

#include "app/actions/repeating_timer.h"
#include "app/actions/tessel_app_delegate.h"
#include "app/shell/app_context.h"
#include "app/shell/credentials_follower.h"
#include "app/shell/main_window_host.h"
#include "app/shell/tray_status_item.h"
#include "base/async/executor.h"
#include "platform/main_bundle.h"
#include "platform/system_log.h"

namespace tessel::app {

// The window title of `bundle`: its deployment record's display name, the product name when the
// record cannot be read.
std::string windowTitle(const platform::MainBundle& bundle);

// The desktop app around one app context: the main window host with its content, the status
// item, the delegate driving them, the credential reads and the activation signal. Main thread
// only, after the QApplication; the context, the log and the executor outlive it.
class TesselShell {
 public:
  struct Parts {
    TesselAppContext& context;
    std::string title;
    WindowContentFactory content;
    bool launchedInBackground = false;
    platform::SystemLog& log;
    base::Executor& executor;
  };

  explicit TesselShell(Parts parts);
  ~TesselShell();
  TesselShell(const TesselShell&) = delete;
  TesselShell& operator=(const TesselShell&) = delete;

  // Opens the main window, then runs the delegate's launch.
  void launch();
  // A second launch asked for the app: the delegate's reopen handling.
  void reopen();
  // The delegate's termination; the caller then ends the event loop.
  void terminate();

  MainWindowHost& windows() { return windows_; }
  TrayStatusItem& statusItem() { return statusItem_; }
  TesselAppDelegate& delegate() { return *delegate_; }

 private:
  TesselAppContext& context_;
  MainWindowHost windows_;
  TrayStatusItem statusItem_;
  ExecutorTimerScheduler timers_;
  std::unique_ptr<TesselAppDelegate> delegate_;
  CredentialsFollower credentials_;
  QObject activation_;
};

}  // namespace tessel::app
