#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::platform {

// Where diagnostics go: one plain, untranslated line per call.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Records one line; never throws and may be called from any thread.
  virtual void log(std::string_view line) = 0;
};

// Writes each line to standard error and to syslog (facility user, notice, with the pid),
// under the program's name.
class StandardSystemLog : public SystemLog {
 public:
  StandardSystemLog();
  void log(std::string_view line) override;
};

// Keeps the lines in memory for a test to read; safe to use from several threads.
class CapturingSystemLog : public SystemLog {
 public:
  void log(std::string_view line) override;
  // Every line logged so far, oldest first.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tessel::platform
