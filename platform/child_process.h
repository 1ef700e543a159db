#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessel::platform {

// How long a child has to end after SIGTERM before it gets SIGKILL, unless a run says otherwise.
inline constexpr std::chrono::milliseconds kDefaultTerminationGrace{2000};

// Thrown when the child outlived its deadline. It carries nothing: callers word their own
// message. The child has been ended and reaped (or, past a kill wait, left to be reaped), and
// its output dropped.
struct ProcessExecutionTimeout : std::exception {};

// Where the child's standard output or standard error goes.
struct ChildOutput {
  enum class Kind {
    // Into the result, up to the run's capture limit.
    captured,
    // Standard error only: the very descriptor standard output has, so the two keep their
    // write order wherever that goes.
    merged,
    // Appended to `path`, which is created 0600 when missing.
    file,
    // The null device.
    discarded,
    // The app's own stream of the same name.
    inherited,
  };
  Kind kind = Kind::captured;
  // The file of Kind::file.
  std::filesystem::path path;
  bool operator==(const ChildOutput&) const = default;
};

// Where the child's standard input comes from.
struct ChildInput {
  enum class Kind {
    // The app's own standard input.
    inherited,
    // The null device: the child reads end of file at once.
    null,
    // A pipe that gets `bytes` and is then closed; bytes the child never reads are dropped.
    piped,
  };
  Kind kind = Kind::inherited;
  std::string bytes;
  bool operator==(const ChildInput&) const = default;
};

// One program to run to its end.
struct ChildProcessRequest {
  // An absolute path, never searched for; also the child's argv[0].
  std::string executable;
  // argv[1] onwards, passed verbatim.
  std::vector<std::string> arguments;
  // Laid over the app's environment (a name given here replaces the app's value), or the
  // child's whole environment when `wholeEnvironment` is set.
  std::map<std::string, std::string> environment;
  bool wholeEnvironment = false;
  ChildInput input;
  ChildOutput output;
  ChildOutput error;
  // The child's working folder; empty: the app's.
  std::filesystem::path workingDirectory;
  // When reached, the child gets SIGTERM, then SIGKILL once `terminationGrace` has passed.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::chrono::milliseconds terminationGrace = kDefaultTerminationGrace;
  // When set, the deadline and a stop send SIGKILL at once, no SIGTERM before it, and the run
  // waits at most this long for the killed child to end: one the kernel still holds then is
  // reaped by a thread of its own, so the call returns in time.
  std::optional<std::chrono::milliseconds> killWait;
  // The most bytes kept of each captured stream; the rest is read and dropped.
  std::size_t captureLimit = std::numeric_limits<std::size_t>::max();
  // Stopping it ends the child as the deadline does.
  std::stop_token stop;
  // The signal the child gets when the thread that started it ends (with the app, as this call
  // waits on that thread). Starting with one uses fork and exec, since posix_spawn cannot ask
  // for it.
  std::optional<int> parentDeathSignal;
  // The child leads a session and process group of its own (setsid), so a signal to the app's
  // group or the end of its terminal does not reach it.
  bool newSession = false;
};

// What a finished child left behind.
struct ChildProcessResult {
  // The exit code, or the number of the signal that ended the child.
  int32_t status = 0;
  // Whether a signal ended the child.
  bool signaled = false;
  // The captured standard output (with standard error when merged), and standard error.
  std::string output;
  std::string error;
  // Whether the capture limit cut the stream short.
  bool outputTruncated = false;
  bool errorTruncated = false;
  bool operator==(const ChildProcessResult&) const = default;
};

// Starts the request's program and blocks until it has exited and been reaped. Returns once the
// child has exited, taking what the pipes hold then, so a grandchild that keeps a pipe open
// cannot hold the call up. The child gets the descriptors the request lays out as 0-2 and no
// other, default signal dispositions and an empty signal mask. A non-zero status is returned,
// not thrown. Throws std::system_error with the errno of a failed start (ENOENT, EACCES,
// ENOEXEC, a missing working folder's errno; EINVAL for a relative path, a text holding NUL, a
// bad environment name or a merged standard output), ProcessExecutionTimeout after the
// deadline, and base::CancellationError when stopped (without starting anything when stopped
// already). No child, zombie or descriptor outlives the call on any path, except a child that
// outlives its `killWait`, which is reaped as soon as it ends.
ChildProcessResult runChildProcess(const ChildProcessRequest& request);

}  // namespace tessel::platform
