#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "base/secure_random.h"
#include "base/uuid.h"
#include "platform/create_folders.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {

bool isTemporaryStep(AtomicWriteStep step) {
  switch (step) {
    case AtomicWriteStep::createTemporary:
    case AtomicWriteStep::setTemporaryMode:
    case AtomicWriteStep::writeTemporary:
    case AtomicWriteStep::syncTemporary:
    case AtomicWriteStep::closeTemporary:
      return true;
    default:
      return false;
  }
}

namespace {

[[noreturn]] void throwErrno(AtomicWriteStep step, const std::string& what,
                             const std::filesystem::path& path) {
  throw AtomicWriteError(step, errno, what + " " + path.string());
}

// Creates the missing folders on the way to `folder`: the last one 0700 exactly when it is to be
// private, every other one with default permissions.
void prepareFolder(const std::filesystem::path& folder, bool privateFolder) {
  try {
    privateFolder ? createPrivateFolder(folder) : createFolders(folder);
  } catch (const std::system_error& error) {
    throw AtomicWriteError(AtomicWriteStep::prepareFolder, error.code().value(),
                           "create the folders of " + folder.string());
  }
}

std::string temporaryName(const std::filesystem::path& target, const std::string& prefix) {
  if (prefix.empty()) return "." + target.filename().string() + ".tmp." + base::makeUuid();
  std::uint64_t suffix = 0;
  const std::string random = base::secureRandomBytes(sizeof suffix);
  std::memcpy(&suffix, random.data(), sizeof suffix);
  return prefix + std::to_string(suffix);
}

void syncFolder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throwErrno(AtomicWriteStep::openFolder, "open", folder);
  if (::fsync(fd.get()) != 0) throwErrno(AtomicWriteStep::syncFolder, "fsync", folder);
}

// The temporary sibling, from its exclusive creation until the rename takes it or it is removed.
class TemporaryFile {
 public:
  // Created owner-only whatever mode the file will end with, so no one else can open it while
  // it is being filled.
  explicit TemporaryFile(std::filesystem::path path)
      : path_(std::move(path)),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!fd_) throwErrno(AtomicWriteStep::createTemporary, "open", path_);
  }
  ~TemporaryFile() {
    if (present_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Gives the file its exact mode and the bytes, flushes it when asked and closes it.
  void fill(std::string_view bytes, const AtomicWriteOptions& options) {
    // The asked mode exactly, past the umask and the owner-only creation.
    if (::fchmod(fd_.get(), options.mode) != 0) {
      throwErrno(AtomicWriteStep::setTemporaryMode, "fchmod", path_);
    }
    writeAll(bytes);
    if (options.syncToDisk && ::fsync(fd_.get()) != 0) {
      throwErrno(AtomicWriteStep::syncTemporary, "fsync", path_);
    }
    try {
      fd_.close();
    } catch (const std::system_error& error) {
      throw AtomicWriteError(AtomicWriteStep::closeTemporary, error.code().value(),
                             "close " + path_.string());
    }
  }

  const std::filesystem::path& path() const { return path_; }

  void renameOnto(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      throwErrno(AtomicWriteStep::replaceTarget, "rename", target);
    }
    present_ = false;
  }

  // Closes the file when still open and removes it, adding what fails to `error`.
  void cleanUp(AtomicWriteError& error) {
    try {
      fd_.close();
    } catch (const std::system_error& failure) {
      error.cleanup.push_back({AtomicWriteStep::closeTemporary,
                               {failure.code(), "close " + path_.string()}});
    }
    present_ = false;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      error.cleanup.push_back({AtomicWriteStep::removeTemporary,
                               {errno, std::generic_category(), "unlink " + path_.string()}});
    }
  }

 private:
  void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throwErrno(AtomicWriteStep::writeTemporary, "write", path_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  std::filesystem::path path_;
  FileDescriptor fd_;
  bool present_ = true;
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         AtomicWriteOptions options) {
  if (!target.has_filename()) {
    throw AtomicWriteError(AtomicWriteStep::createTemporary, EISDIR, "write " + target.string());
  }
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  if (options.createParents) prepareFolder(folder, options.privateFolder);

  TemporaryFile temporary(folder / temporaryName(target, options.temporaryPrefix));
  try {
    temporary.fill(bytes, options);
    if (options.beforeReplace) options.beforeReplace(temporary.path());
    temporary.renameOnto(target);
  } catch (AtomicWriteError& error) {
    temporary.cleanUp(error);
    throw;
  }
  if (options.syncToDisk) syncFolder(folder);
}

}  // namespace tessel::platform
