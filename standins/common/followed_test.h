#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/file_descriptor.h"

namespace tessel::standins {

// Set only by the test fixtures, in the environment a stand-in daemon starts with: the pid of
// the test process it must not outlive.
inline constexpr const char* kFollowedTestVariable = "TESSEL_STANDINS_TEST_PID";

// The sanitizer options a daemon started by a test hands on to its jobs, so that their reports
// reach the file the test checks instead of a job's null output.
inline constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS"};

// The test process named by kFollowedTestVariable; none when it is unset or not a pid.
std::optional<pid_t> followedTestProcess();

// A descriptor of `pid` that becomes readable once the process ends (a pidfd). Throws
// std::system_error (ESRCH when the process is already gone).
platform::FileDescriptor openProcessDescriptor(pid_t pid);

}  // namespace tessel::standins
