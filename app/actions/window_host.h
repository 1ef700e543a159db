#pragma once

namespace tessel::app {

// The application as the delegate drives it. Main thread only.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Makes the app active, taking focus from other apps.
  virtual void activate() = 0;
  // Hides every window of the app, leaving them open.
  virtual void orderOutWindows() = 0;
  // Asks the application to terminate through its normal path.
  virtual void terminate() = 0;
};

}  // namespace tessel::app
