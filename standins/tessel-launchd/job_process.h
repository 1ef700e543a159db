#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_descriptor.h"

namespace tessel::standins::launchd {

// Everything one start of a job needs.
struct JobLaunch {
  // The absolute path executed; the job's process is this program itself.
  std::filesystem::path program{};
  // argv, argv[0] first.
  std::vector<std::string> arguments{};
  // The whole environment of the job.
  std::map<std::string, std::string> environment{};

  bool operator==(const JobLaunch&) const = default;
};

// Opens a job's StandardOutPath or StandardErrorPath for appending, creating the file (0600)
// and its missing folders (0700); /dev/null when none is given. Throws std::system_error.
platform::FileDescriptor openJobOutput(const std::optional<std::filesystem::path>& path);

// Starts a job: fork; in the child a new session (so the job leads its own process group), the
// parent-death signal SIGKILL (a job never outlives its daemon), default signal handling and an
// empty mask, stdin on /dev/null, stdout and stderr on the given descriptors, working folder "/",
// umask 022, no other descriptor, then execve of the program. Returns the pid once the exec has
// succeeded; a failed exec is reaped here and thrown as std::system_error with its errno.
pid_t startJobProcess(const JobLaunch& launch, int standardOutput, int standardError);

}  // namespace tessel::standins::launchd
