/*
 * Takes a file lock in three steps, open, check and lock, and stores the descriptor only when all
 * have succeeded; release undoes it once.
 */
#include "coding-agent-helper/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "coding-agent-helper/failure.h"

namespace tessel::coding_agent_helper {
namespace {

using coding_agents::TesselCodingAgentError;

bool isOwnPrivateFile(int fd) {
  struct stat status {};
  // Asks about the open descriptor, not the path, so the file checked is the one locked.
  if (::fstat(fd, &status) != 0) return false;
  // The mask keeps the setuid, setgid and sticky bits, so 04600 is refused as well as 0640.
  return S_ISREG(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 07777) == 0600;
}

}  // namespace

TesselCodingAgentLock::TesselCodingAgentLock(const std::filesystem::path& file, bool shared) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail(TesselCodingAgentError::unsafePath);
  // The destructor does not run when a constructor throws, so each failure from here on closes the
  // descriptor itself.
  if (!isOwnPrivateFile(fd)) {
    ::close(fd);
    fail(TesselCodingAgentError::unsafePath);
  }
  int result;
  do {
    result = ::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    fail(TesselCodingAgentError::busy);
  }
  fd_ = fd;
}

TesselCodingAgentLock::~TesselCodingAgentLock() { release(); }

void TesselCodingAgentLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tessel::coding_agent_helper
