#pragma once

#include <sys/types.h>

#include <optional>

namespace tessel::platform {

// What a child starts with, ready for the kernel: every array ends with nullptr.
struct ChildStart {
  const char* executable = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // The child's descriptors 0, 1 and 2; -1 keeps the app's own.
  int standardInput = -1;
  int standardOutput = -1;
  int standardError = -1;
  // None: the app's working folder.
  const char* workingDirectory = nullptr;
  std::optional<int> parentDeathSignal;
  // The child leads a session of its own (setsid), away from the app's terminal and group.
  bool newSession = false;
};

// Starts the child with exactly descriptors 0-2 as laid out, default signal dispositions and an
// empty signal mask, and returns its pid once it runs the program. A program that cannot be
// executed, or a working folder that cannot be entered, comes back as std::system_error with
// its errno, and nothing is left running. posix_spawn starts it, unless a parent-death signal
// is asked for: then fork and exec.
pid_t startChild(const ChildStart& start);

}  // namespace tessel::platform
