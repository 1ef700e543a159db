#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessel::platform {

// The file held more than the caller's bound.
struct GuardedReadTooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a read policy asks of the file before any byte of it is read.
struct ReadPolicy {
  // Refuse a symbolic link at the last component instead of following it.
  bool noFollow = true;
  // Refuse anything but a regular file: a folder, a named pipe, a socket, a device.
  bool regularOnly = true;
  // Refuse a file that the effective user does not own.
  bool ownerOnly = false;
  // Refuse a file open to its group or others (any bit of 077).
  bool closedToOthers = false;
  // The most bytes read; more throws GuardedReadTooLarge.
  std::size_t maxBytes = 0;
  // Answer the first maxBytes bytes of a longer file instead of throwing.
  bool headOnly = false;
};

// Why a read policy refused a file, in the order the rules are tried.
enum class GuardedReadRefusal { symbolicLink, notRegularFile, foreignOwner, permissionsTooBroad };

// The file broke a rule of the read policy. It is a std::system_error (ELOOP for a link, EISDIR
// for a folder, EINVAL for another type, EACCES for owner and mode), so a caller that treats
// every unreadable file alike needs one catch.
struct GuardedReadRefused : std::system_error {
  GuardedReadRefused(GuardedReadRefusal reason, const std::filesystem::path& file, int code);
  GuardedReadRefusal reason;
};

// Reads a file that someone else might have tampered with. Opens it without blocking (so a named
// pipe opens at once and is seen as one) and, as the policy says, without following a link at
// the last component; checks the policy on the status of the opened descriptor, so a swap after
// the check cannot slip in, and reads that same descriptor to its end. A file the open itself
// refuses (a link, a socket, another account's file) is judged by its own status, so it gets the
// same refusal. Refusals throw GuardedReadRefused, other open, fstat and read failures
// std::system_error (a missing file ENOENT), more than maxBytes GuardedReadTooLarge.
std::string readFile(const std::filesystem::path& file, const ReadPolicy& policy);

// Reads as readFile does with noFollow and maxBytes, handing the status of the opened descriptor
// to check, which throws to refuse the file; check's exception passes through unchanged.
std::string readGuarded(const std::filesystem::path& file,
                        const std::function<void(const struct stat&)>& check, std::size_t maxBytes);

}  // namespace tessel::platform
