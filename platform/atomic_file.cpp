#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/uuid.h"
#include "platform/create_folders.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {
namespace {

[[noreturn]] void throwErrno(AtomicWriteStep step, const std::string& what,
                             const std::filesystem::path& path) {
  throw AtomicWriteError(step, errno, what + " " + path.string());
}

// Creates the missing folders on the way to `folder`: the last one 0700 exactly when it is to be
// private, every other one with default permissions.
void prepareFolder(const std::filesystem::path& folder, bool privateFolder) {
  try {
    if (!privateFolder) return createFolders(folder);
    createFolders(folder.parent_path());
  } catch (const std::system_error& error) {
    throw AtomicWriteError(AtomicWriteStep::prepareFolder, error.code().value(),
                           "create the folders of " + folder.string());
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    // Already there, or made by another writer in the meantime: it is left as it is.
    if (errno == EEXIST) return;
    throwErrno(AtomicWriteStep::prepareFolder, "mkdir", folder);
  }
  // mkdir's mode passes through the umask; the folder must be exactly 0700.
  if (::chmod(folder.c_str(), 0700) != 0) {
    throwErrno(AtomicWriteStep::prepareFolder, "chmod", folder);
  }
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno(AtomicWriteStep::writeTemporary, "write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throwErrno(AtomicWriteStep::syncFolder, "open", folder);
  if (::fsync(fd.get()) != 0) throwErrno(AtomicWriteStep::syncFolder, "fsync", folder);
}

// Removes the temporary file unless the rename has taken it.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFileGuard() {
    if (armed_) ::unlink(path_.c_str());
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
  void disarm() { armed_ = false; }

 private:
  std::filesystem::path path_;
  bool armed_ = true;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options) {
  if (!target.has_filename()) {
    throw AtomicWriteError(AtomicWriteStep::writeTemporary, EISDIR, "write " + target.string());
  }
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  if (options.createParents) prepareFolder(folder, options.privateFolder);

  std::filesystem::path temporary =
      folder / ("." + target.filename().string() + ".tmp." + base::makeUuid());
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           options.mode));
  if (!fd) throwErrno(AtomicWriteStep::writeTemporary, "open", temporary);
  TemporaryFileGuard guard(temporary);

  // open's mode passes through the umask; the file must carry exactly the asked mode.
  if (::fchmod(fd.get(), options.mode) != 0) {
    throwErrno(AtomicWriteStep::writeTemporary, "fchmod", temporary);
  }
  writeAll(fd.get(), bytes, temporary);
  if (options.syncToDisk && ::fsync(fd.get()) != 0) {
    throwErrno(AtomicWriteStep::writeTemporary, "fsync", temporary);
  }
  if (::close(fd.release()) != 0) throwErrno(AtomicWriteStep::writeTemporary, "close", temporary);

  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    throwErrno(AtomicWriteStep::replaceTarget, "rename", target);
  }
  guard.disarm();
  if (options.syncToDisk) syncFolder(folder);
}

}  // namespace tessel::platform
