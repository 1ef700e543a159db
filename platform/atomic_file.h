#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

  bool operator==(const AtomicWriteOptions&) const = default;
};

// The step of writeFileAtomically that failed.
enum class AtomicWriteStep {
  // Making the missing parent folders.
  prepareFolder,
  // Creating, writing or flushing the temporary sibling.
  writeTemporary,
  // Renaming the temporary onto the target.
  replaceTarget,
  // Flushing the folder after the rename (the new file is already in place).
  syncFolder,
};

// A failure of writeFileAtomically: the system error and the step it happened in.
struct AtomicWriteError : std::system_error {
  AtomicWriteError(AtomicWriteStep step, int error, const std::string& what)
      : std::system_error(error, std::generic_category(), what), step(step) {}

  AtomicWriteStep step;
};

// Replaces target with bytes so that a reader sees either the old file or the whole new one:
// writes a temporary sibling ".<name>.tmp.<UUID>" (created exclusively, never through a link),
// flushes it, renames it onto target and flushes the folder. A symbolic link at target is
// itself replaced, never followed. On any failure the temporary is removed and the error is
// thrown as AtomicWriteError.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options = {});

}  // namespace tessel::platform
