#pragma once

#include <filesystem>

namespace tessel::coding_agent_helper {

// One acquisition of a preset's install lock: an advisory whole-file lock (flock) on its own
// open descriptor, so two acquisitions in one process conflict like two processes do. The lock
// never waits. The file's content is never read or written, and releasing leaves it in place.
class TesselCodingAgentLock {
 public:
  // Opens (creating with mode 0600 when missing, never through a link, close-on-exec) and locks
  // `file`, shared or exclusive. Throws TesselCodingAgentFailure: unsafe_path when it cannot be
  // opened or is not a regular file owned by the user with mode exactly 0600; busy when another
  // descriptor holds an incompatible lock.
  TesselCodingAgentLock(const std::filesystem::path& file, bool shared);
  // Releases a lock still held.
  ~TesselCodingAgentLock();
  TesselCodingAgentLock(const TesselCodingAgentLock&) = delete;
  TesselCodingAgentLock& operator=(const TesselCodingAgentLock&) = delete;

  // The descriptor while held; -1 once released.
  int fd() const { return fd_; }
  // Unlocks and closes the descriptor; does nothing once released.
  void release();

 private:
  int fd_ = -1;
};

}  // namespace tessel::coding_agent_helper
