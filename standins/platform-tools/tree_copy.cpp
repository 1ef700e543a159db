/*
 * Copies a file, a link or a folder tree and keeps links, permission bits and times. copyTree
 * settles the two paths and opens their parent folders; copyEntry then picks a copier by the
 * entry's type, and the folder copier comes back to copyEntry for its children. Below the two
 * parents the walk goes by folder descriptor and name, without following links. Existing folders
 * are merged into and other entries replaced; a failure throws and leaves what was copied so far.
 */
#include "standins/platform-tools/tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using platform::FileDescriptor;

using platform::throwErrno;

// On failure the result is empty and errno tells why; copyFolder decides from it whether to make
// the folder.
FileDescriptor openFolderAt(int parent, const std::string& name) {
  return FileDescriptor(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> childrenOf(int folder, const std::string& name) {
  // Opens the folder a second time, because closedir closes the descriptor it was given and the
  // caller still needs its own.
  FileDescriptor listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) throwErrno("list", name);
  // The DIR owns the descriptor from here on; without the release it would be closed twice.
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  // The names are gathered first, so the listing is closed before the copy goes deeper and nested
  // folders do not each hold one open.
  std::vector<std::string> children;
  while (dirent* item = ::readdir(dir)) {
    std::string child = item->d_name;
    if (child != "." && child != "..") children.push_back(child);
  }
  return children;
}

// Makes room for a new non-folder entry: whatever is at name (but a folder) goes.
void clearPlace(int parent, const std::string& name, const std::string& shown) {
  struct stat st;
  // Links are not followed, so a link to a folder is removed like a file and does not count as a
  // folder.
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throwErrno("stat", shown);
  }
  if (S_ISDIR(st.st_mode)) {
    throw std::system_error(EISDIR, std::generic_category(), "cannot replace folder " + shown);
  }
  if (::unlinkat(parent, name.c_str(), 0) != 0) throwErrno("remove", shown);
}

// One side of a copy: a folder descriptor and a name in it.
struct Place {
  // Borrowed: whoever builds a Place keeps the descriptor open while it is in use.
  int folder;
  std::string name;
};

// To be called once the content is in, because later writes would change the modification time
// again. fchmod is not subject to the umask, and the mask keeps the set-id and sticky bits along
// with the permissions.
void settle(int fd, const struct stat& st, const std::string& shown) {
  timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(fd, st.st_mode & 07777) != 0) throwErrno("chmod", shown);
  if (::futimens(fd, times) != 0) throwErrno("utimens", shown);
}

void copyFile(const Place& from, const Place& to, const struct stat& st,
              const std::string& shown) {
  // Opened before the old destination is cleared, so a source that cannot be opened leaves that
  // one in place.
  FileDescriptor in(::openat(from.folder, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throwErrno("open", shown);
  clearPlace(to.folder, to.name, shown);
  // O_EXCL insists on a new file after the clearing, and 0600 keeps it private until settle gives
  // it its real mode.
  FileDescriptor out(::openat(to.folder, to.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) throwErrno("create", shown);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("read", shown);
    if (got == 0) break;
    // write may take less than it was offered: if 40000 of 65536 bytes go through, the next round
    // offers the remaining 25536 from there.
    for (ssize_t done = 0; done < got;) {
      ssize_t written = ::write(out.get(), buffer + done, static_cast<std::size_t>(got - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throwErrno("write", shown);
      done += written;
    }
  }
  settle(out.get(), st, shown);
  out.close();
}

void copyLink(const Place& from, const Place& to, const struct stat& st,
              const std::string& shown) {
  // For the target "MacOS/Tessel", st_size is 12 and the buffer 13. readlinkat adds no terminator
  // and returns the length, to which the text is then cut. The extra byte also avoids an empty
  // buffer, which the call refuses.
  std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
  ssize_t length = ::readlinkat(from.folder, from.name.c_str(), target.data(), target.size());
  if (length < 0) throwErrno("readlink", shown);
  target.resize(static_cast<std::size_t>(length));
  clearPlace(to.folder, to.name, shown);
  if (::symlinkat(target.c_str(), to.folder, to.name.c_str()) != 0) throwErrno("symlink", shown);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Sets the times of the link itself, not of its target.
  if (::utimensat(to.folder, to.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throwErrno("utimens", shown);
  }
}

void copyEntry(const Place& from, const Place& to, const std::string& shown);

// Copies a folder into an existing folder or a new one; its own mode and time are set last,
// once its contents are in, so that a read-only folder can still be filled.
void copyFolder(const Place& from, const Place& to, const struct stat& st,
                const std::string& shown) {
  FileDescriptor source = openFolderAt(from.folder, from.name);
  if (!source) throwErrno("open", shown);
  FileDescriptor destination = openFolderAt(to.folder, to.name);
  if (!destination) {
    // ENOENT means that nothing is there; the other two mean that a link or another non-folder is
    // in the way, which clearPlace removes. Any further error, such as EACCES, ends the copy.
    if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) throwErrno("open", shown);
    clearPlace(to.folder, to.name, shown);
    // 0700 lets the owner fill the folder whatever the source's mode is; a folder that already
    // exists is set to the same below.
    if (::mkdirat(to.folder, to.name.c_str(), 0700) != 0) throwErrno("mkdir", shown);
    destination = openFolderAt(to.folder, to.name);
    if (!destination) throwErrno("open", shown);
  } else if (::fchmod(destination.get(), 0700) != 0) {
    throwErrno("chmod", shown);
  }
  // Entries that are in the destination alone stay as they are.
  for (const std::string& child : childrenOf(source.get(), shown)) {
    copyEntry({source.get(), child}, {destination.get(), child}, shown + "/" + child);
  }
  // Adding children changes the folder's modification time as well, another reason for this to
  // come last.
  settle(destination.get(), st, shown);
}

void copyEntry(const Place& from, const Place& to, const std::string& shown) {
  struct stat st;
  // Looks at the entry itself, so a link is copied as a link.
  if (::fstatat(from.folder, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    throwErrno("stat", shown);
  }
  if (S_ISREG(st.st_mode)) {
    copyFile(from, to, st, shown);
  } else if (S_ISLNK(st.st_mode)) {
    copyLink(from, to, st, shown);
  } else if (S_ISDIR(st.st_mode)) {
    copyFolder(from, to, st, shown);
  } else {
    // Refused before any open, since opening a pipe to read could block until a writer comes.
    throw std::runtime_error("cannot copy a device, pipe or socket: " + shown);
  }
}

// The folder holding path (opened following links: the caller chose that path) and the name
// of path in it.
FileDescriptor openParentOf(const fs::path& path) {
  // A bare name such as "Tessel.app" has no parent part, so the current folder is used.
  fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  FileDescriptor fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throwErrno("open", parent.string());
  return fd;
}

// "out/Tessel.app/" has an empty last part, which would leave no name to copy; it becomes
// "out/Tessel.app". The root has no relative part, so the loop stops there.
fs::path withoutTrailingSeparator(const fs::path& path) {
  fs::path result = path;
  while (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

}  // namespace

void copyTree(const fs::path& sourcePath, const fs::path& destinationPath) {
  fs::path source = withoutTrailingSeparator(sourcePath);
  fs::path destination = withoutTrailingSeparator(destinationPath);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) throwErrno("stat", source.string());
  struct stat existing;
  // A file or link aimed at an existing folder goes into it under its own name: a.txt to out
  // becomes out/a.txt. A folder is merged into the destination itself instead. stat follows links,
  // so a link to a folder counts as one.
  if (!S_ISDIR(st.st_mode) && ::stat(destination.c_str(), &existing) == 0 &&
      S_ISDIR(existing.st_mode)) {
    destination /= source.filename();
  }
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  FileDescriptor sourceParent = openParentOf(source);
  FileDescriptor destinationParent = openParentOf(destination);
  // The last argument serves error messages, which therefore name the destination path even when
  // reading the source fails.
  copyEntry({sourceParent.get(), source.filename().string()},
            {destinationParent.get(), destination.filename().string()}, destination.string());
}

}  // namespace tessel::standins
