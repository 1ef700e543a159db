#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace tessel::platform {

// Sets (or, given none, clears) one environment variable for a test and restores it after.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value)
      : name_(std::move(name)) {
    if (const char* current = ::getenv(name_.c_str())) saved_ = current;
    apply(value);
  }
  ~ScopedEnvironmentVariable() { apply(saved_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace tessel::platform
