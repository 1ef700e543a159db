#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessel::platform {

// How writeFileAtomically creates and settles the file.
struct AtomicWriteOptions {
  // The exact permission bits of the new file, whatever the umask.
  mode_t mode = 0600;
  // Flush the file before the rename and the folder after it.
  bool syncToDisk = true;
  // Create missing parent folders instead of failing with ENOENT, with default permissions (what
  // the umask leaves, the owner keeping rwx).
  bool createParents = false;
  // With createParents: the folder holding the target, when missing, is made owner-only (0700
  // exactly) instead; the folders above it still get default permissions.
  bool privateFolder = false;
  // When set, the temporary sibling is named this prefix followed by a random decimal number
  // instead of ".<name>.tmp.<UUID>".
  std::string temporaryPrefix{};
  // Called with the filled and closed temporary just before the rename, for fault injection in
  // tests; an AtomicWriteError it throws fails the write like any other step, cleanup included.
  void (*beforeReplace)(const std::filesystem::path& temporary) = nullptr;

  bool operator==(const AtomicWriteOptions&) const = default;
};

// The step of writeFileAtomically that failed.
enum class AtomicWriteStep {
  // Making the missing parent folders.
  prepareFolder,
  // Creating the temporary sibling (exclusively, never through a link).
  createTemporary,
  // Giving the temporary its exact permission bits.
  setTemporaryMode,
  // Writing the bytes into the temporary.
  writeTemporary,
  // Flushing the temporary to disk.
  syncTemporary,
  // Closing the temporary (it counts as closed afterwards, also when closing failed).
  closeTemporary,
  // Renaming the temporary onto the target.
  replaceTarget,
  // Opening the folder to flush it after the rename (the new file is already in place).
  openFolder,
  // Flushing the folder after the rename (the new file is already in place).
  syncFolder,
  // Removing the temporary after a failed step; only ever a cleanup failure.
  removeTemporary,
};

// True for the steps that work on the temporary before the rename: create, set mode, write,
// sync and close.
bool isTemporaryStep(AtomicWriteStep step);

// A failure met while cleaning up after a failed step: closing the still open temporary
// (closeTemporary) or removing it (removeTemporary).
struct AtomicCleanupFailure {
  AtomicWriteStep step;
  std::system_error error;
};

// A failure of writeFileAtomically: the system error, the step it happened in and the failures
// of the cleanup that followed, in order.
struct AtomicWriteError : std::system_error {
  AtomicWriteError(AtomicWriteStep step, int error, const std::string& what)
      : std::system_error(error, std::generic_category(), what), step(step) {}

  AtomicWriteStep step;
  std::vector<AtomicCleanupFailure> cleanup;
};

// Replaces target with bytes so that a reader sees either the old file or the whole new one:
// writes a temporary sibling (created exclusively, never through a link), flushes it, renames it
// onto target and flushes the folder. A symbolic link at target is itself replaced, never
// followed. On any failure the temporary is closed and removed (a missing one counts as removed)
// and the error is thrown as AtomicWriteError, with the cleanup's own failures in it.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options = {});

}  // namespace tessel::platform
