/*
 * Packs a folder into a gzip-compressed pax tar and extracts such an archive into a folder that
 * stands for a mounted volume. On reading, bytes go from the descriptor through GzipSource, which
 * libarchive pulls from by way of ImageReader's callback, and a header has to pass ImageReader's
 * checks before extraction acts on it. Extraction, emptying and marking work relative to one
 * descriptor opened on the mount point. Files and links get their final times at once, folders
 * only after the last entry is in. Attaching verifies, extracts and then marks; detaching requires
 * that mark and drops it last.
 */
#include "standins/platform-tools/disk_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/errno_error.h"
#include "platform/file_descriptor.h"
#include "platform/read_only_volume.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using platform::FileDescriptor;

constexpr std::size_t kChunk = 65536;

[[noreturn]] void refuse(const std::string& why) { throw DiskImageError(why); }

using platform::throwErrno;

// A write may take only part of the bytes: if 40000 of 65536 go out, the view shrinks to the
// remaining 25536 and the loop goes on. An empty view writes nothing.
void writeAll(int fd, std::string_view bytes, const std::string& name) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("write", name);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// ---- Reading an image --------------------------------------------------------------------------

// The gzip layer of an image, decoded with zlib so that the member's CRC and length are
// checked (libarchive's own gzip reader skips that check) and nothing may follow the member.
class GzipSource {
 public:
  // Borrows fd and never closes it, so the owner must keep it open for as long as this object
  // reads.
  explicit GzipSource(int fd) : fd_(fd) {
    // Adding 16 to the window bits makes zlib accept a gzip wrapper only, so raw deflate or zlib
    // data is an error.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) refuse("cannot start a gzip decoder");
  }
  ~GzipSource() { inflateEnd(&stream_); }
  // The z_stream holds pointers into this object's own buffers, so a copy would read and write the
  // original's memory.
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;

  // The next decoded bytes; empty at the end of the member. Throws DiskImageError.
  std::string_view next() {
    while (!ended_) {
      if (stream_.avail_in == 0 && !inputEnded_) fill();
      // The output buffer is reused on every pass, so a returned view is valid only until the next
      // call.
      stream_.next_out = out_;
      stream_.avail_out = sizeof out_;
      int status = inflate(&stream_, Z_NO_FLUSH);
      std::size_t produced = sizeof out_ - stream_.avail_out;
      if (status == Z_STREAM_END) {
        ended_ = true;
        // Runs before the member's last bytes are handed out, so trailing data is refused even if
        // the caller would stop reading there.
        requireNothingAfterMember();
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        refuse(std::string("corrupt gzip data: ") + (stream_.msg ? stream_.msg : "inflate failed"));
      } else if (produced == 0 && stream_.avail_in == 0 && inputEnded_) {
        refuse("truncated gzip data");
      }
      if (produced > 0) return {reinterpret_cast<const char*>(out_), produced};
    }
    return {};
  }

  // Decodes what the tar reader left unread, so that the whole member is checked.
  void drain() {
    while (!next().empty()) {
    }
  }

 private:
  void fill() {
    for (;;) {
      ssize_t got = ::read(fd_, in_, sizeof in_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throwErrno("read", "disk image");
      inputEnded_ = got == 0;
      stream_.next_in = in_;
      stream_.avail_in = static_cast<uInt>(got);
      return;
    }
  }

  // Looks first at bytes already buffered but not consumed by inflate, then probes the descriptor
  // for one more. A second gzip member counts as trailing data too.
  void requireNothingAfterMember() {
    if (stream_.avail_in > 0) refuse("data after the gzip member");
    unsigned char byte;
    ssize_t got;
    do {
      got = ::read(fd_, &byte, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 0) refuse("data after the gzip member");
  }

  int fd_;
  z_stream stream_{};
  unsigned char in_[kChunk];
  unsigned char out_[kChunk];
  bool inputEnded_ = false;
  bool ended_ = false;
};

enum class EntryKind { file, directory, link };

// One entry of an image that passed every check.
struct ImageEntry {
  std::vector<std::string> parts;  // the name's components, none empty, "." or ".."
  EntryKind kind = EntryKind::file;
  mode_t mode = 0;
  timespec mtime{};
  std::string linkTarget;
};

// Gives "a/b" for {"a", "b"} and an empty string for no parts. Since the parts are already
// cleaned, two spellings of one path give the same result.
std::string joined(const std::vector<std::string>& parts) {
  std::string name;
  for (const std::string& part : parts) name += (name.empty() ? "" : "/") + part;
  return name;
}

// Walks an image's entries, refusing every entry that could leave the volume or bend a later
// entry's path.
class ImageReader {
 public:
  explicit ImageReader(const fs::path& imageFile)
      : fd_(::open(imageFile.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (!fd_) throwErrno("open", imageFile.string());
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) throwErrno("fstat", imageFile.string());
    if (!S_ISREG(st.st_mode)) refuse(imageFile.string() + " is not a regular file");
    // Has to exist before archive_read_open, because the read callback takes its bytes from it.
    source_ = std::make_unique<GzipSource>(fd_.get());
    archive_.reset(archive_read_new());
    if (!archive_) refuse("cannot start an archive reader");
    // Only tar is enabled and no decompression filter, since libarchive is given bytes that are
    // already decoded.
    archive_read_support_format_tar(archive_.get());
    // The archive keeps this pointer for its callback, so the reader must stay at the same address
    // while it is in use.
    if (archive_read_open(archive_.get(), this, nullptr, &ImageReader::readCallback, nullptr) !=
        ARCHIVE_OK) {
      fail("cannot read the image");
    }
  }

  // The next entry, or none after the last one (the gzip member has then been checked whole).
  std::optional<ImageEntry> next() {
    for (;;) {
      archive_entry* raw = nullptr;
      int status = archive_read_next_header(archive_.get(), &raw);
      if (status == ARCHIVE_EOF) {
        // The tar end marker can come before the end of the gzip member, and the CRC is checked
        // only when inflate reaches the trailer.
        source_->drain();
        return std::nullopt;
      }
      // Anything but ARCHIVE_OK is refused, libarchive's warnings included.
      if (status != ARCHIVE_OK) fail("bad entry header");
      // The root folder's entry gives no value here, so the loop moves on to the next header
      // instead of reporting the end.
      if (std::optional<ImageEntry> entry = checked(raw)) return entry;
    }
  }

  // Hands the current entry's data to sink, piece by piece.
  void readData(const std::function<void(std::string_view)>& sink) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t expected = 0;
    for (;;) {
      int status = archive_read_data_block(archive_.get(), &block, &size, &offset);
      if (status == ARCHIVE_EOF) return;
      if (status != ARCHIVE_OK) fail("bad entry data");
      // Blocks must join without gaps: after 65536 bytes at offset 0 the next block has to start
      // at 65536. A jump means a hole, which sink could not see.
      if (offset != expected) refuse("sparse entries are not supported");
      sink(std::string_view(static_cast<const char*>(block), size));
      expected += static_cast<la_int64_t>(size);
    }
  }

 private:
  // Called from libarchive's C code, which an exception must not cross, so errors become a message
  // and -1. Returning 0 bytes tells libarchive that the input has ended.
  static la_ssize_t readCallback(archive* a, void* self, const void** buffer) {
    auto* reader = static_cast<ImageReader*>(self);
    try {
      std::string_view bytes = reader->source_->next();
      *buffer = bytes.data();
      return static_cast<la_ssize_t>(bytes.size());
    } catch (const std::exception& error) {
      reader->sourceError_ = error.what();
      archive_set_error(a, EINVAL, "%s", error.what());
      return -1;
    }
  }

  [[noreturn]] void fail(const std::string& what) {
    // The decoder's own message names the cause, so it wins over what libarchive made of the
    // failed read.
    if (!sourceError_.empty()) refuse(sourceError_);
    const char* detail = archive_error_string(archive_.get());
    refuse(what + (detail ? std::string(": ") + detail : std::string()));
  }

  // The entry, or none for the volume's root folder ("./"), which the mount point stands for.
  std::optional<ImageEntry> checked(archive_entry* raw) {
    const char* pathname = archive_entry_pathname(raw);
    if (pathname == nullptr || *pathname == '\0') refuse("an entry has no name");
    std::string name = pathname;
    if (name.front() == '/') refuse("absolute name: " + name);
    ImageEntry entry;
    // Empty and "." components are dropped, so "a/./b/" becomes {"a", "b"}, while ".." is refused
    // wherever it stands.
    for (const auto& part : fs::path(name)) {
      std::string piece = part.string();
      if (piece.empty() || piece == ".") continue;
      if (piece == "..") refuse("name leaves the image: " + name);
      entry.parts.push_back(piece);
    }
    // Tested apart from the file type, because a hard link is marked by its target name and not by
    // a type of its own.
    if (archive_entry_hardlink(raw) != nullptr) refuse("hard link: " + name);
    switch (archive_entry_filetype(raw)) {
      case AE_IFREG:
        entry.kind = EntryKind::file;
        break;
      case AE_IFDIR:
        entry.kind = EntryKind::directory;
        break;
      case AE_IFLNK:
        entry.kind = EntryKind::link;
        if (archive_entry_symlink(raw) == nullptr || *archive_entry_symlink(raw) == '\0') {
          refuse("link without a target: " + name);
        }
        entry.linkTarget = archive_entry_symlink(raw);
        break;
      default:
        refuse("device, pipe or socket: " + name);
    }
    // Returns before checkPlacement, so the root is not recorded as seen, and its mode and time
    // are not applied to the mount point.
    if (entry.parts.empty()) {
      if (entry.kind != EntryKind::directory) refuse("the root entry is not a folder");
      return std::nullopt;
    }
    checkPlacement(entry, name);
    // Keeps only the read, write and execute bits: 04755 becomes 0755, so set-user-ID,
    // set-group-ID and sticky bits are dropped.
    entry.mode = archive_entry_perm(raw) & 0777;
    entry.mtime.tv_sec = archive_entry_mtime(raw);
    entry.mtime.tv_nsec = archive_entry_mtime_nsec(raw);
    return entry;
  }

  // Refuses a name given twice or lying below an earlier link or file, so that no entry can be
  // written through something another entry made.
  void checkPlacement(const ImageEntry& entry, const std::string& name) {
    std::string prefix;
    // Checks each proper ancestor of the name. After a link "a", the entry "a/b" has the prefix
    // "a" in nonFolders_ and is refused.
    for (std::size_t i = 0; i + 1 < entry.parts.size(); ++i) {
      prefix += (prefix.empty() ? "" : "/") + entry.parts[i];
      if (nonFolders_.contains(prefix)) refuse("entry below a link or file: " + name);
    }
    std::string full = joined(entry.parts);
    if (!seen_.insert(full).second) refuse("name given twice: " + name);
    if (entry.kind != EntryKind::directory) nonFolders_.insert(full);
  }

  // Members are destroyed in reverse order: the archive, then the source it reads from, then the
  // descriptor the source borrows.
  FileDescriptor fd_;
  std::unique_ptr<GzipSource> source_;
  // Declared after its source, so that it goes first.
  std::unique_ptr<archive, ArchiveReadFree> archive_;
  // Set by readCallback when decoding fails and read by fail(); empty as long as the source has
  // worked.
  std::string sourceError_;
  std::set<std::string> seen_;
  // Names of the files and links met so far, the part of seen_ that nothing may lie below.
  std::set<std::string> nonFolders_;
};

// ---- Extracting ---------------------------------------------------------------------------------

FileDescriptor openFolderAt(int parent, const std::string& name) {
  return FileDescriptor(
      ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens (making it when missing) the folder holding an entry; never passes through a link,
// since O_NOFOLLOW with O_DIRECTORY refuses one.
FileDescriptor openParentFolder(int root, const std::vector<std::string>& parts) {
  // Works on a duplicate, so that replacing folder on the way down leaves the caller's root open.
  FileDescriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder) throwErrno("dup", "mount point");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    FileDescriptor child = openFolderAt(folder.get(), parts[i]);
    if (!child && errno == ENOENT) {
      // An archive may list "a/b" before "a" or leave "a" out. This mode stays unless an entry for
      // the folder itself comes and settleFolder applies it.
      if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0) throwErrno("mkdir", parts[i]);
      child = openFolderAt(folder.get(), parts[i]);
    }
    if (!child) throwErrno("open", parts[i]);
    folder = std::move(child);
  }
  return folder;
}

void extractEntry(int root, ImageReader& reader, const ImageEntry& entry) {
  std::string name = joined(entry.parts);
  FileDescriptor parent = openParentFolder(root, entry.parts);
  const std::string& leaf = entry.parts.back();
  // The image's modification time serves as the access time too.
  timespec times[2] = {entry.mtime, entry.mtime};
  switch (entry.kind) {
    case EntryKind::directory:
      // Made writable for now; its own mode and time are set once everything inside is in.
      if (::mkdirat(parent.get(), leaf.c_str(), 0700) != 0 && errno != EEXIST) {
        throwErrno("mkdir", name);
      }
      break;
    case EntryKind::link:
      if (::symlinkat(entry.linkTarget.c_str(), parent.get(), leaf.c_str()) != 0) {
        throwErrno("symlink", name);
      }
      // Without AT_SYMLINK_NOFOLLOW this would change the time of the link's target, which may lie
      // outside the volume.
      if (::utimensat(parent.get(), leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throwErrno("utimensat", name);
      }
      break;
    case EntryKind::file: {
      // O_EXCL makes an existing name an error instead of overwriting it, and 0600 keeps the file
      // private until its content is complete.
      FileDescriptor file(::openat(parent.get(), leaf.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!file) throwErrno("create", name);
      reader.readData([&](std::string_view bytes) { writeAll(file.get(), bytes, name); });
      // fchmod is not subject to the umask, unlike the mode given to openat. The time comes after
      // the data, since each write would move it.
      if (::fchmod(file.get(), entry.mode) != 0) throwErrno("fchmod", name);
      if (::futimens(file.get(), times) != 0) throwErrno("futimens", name);
      file.close();
      break;
    }
  }
}

// Runs once the last entry is in: adding children changes a folder's modification time, and a
// read-only mode set earlier could block them.
void settleFolder(int root, const ImageEntry& entry) {
  std::string name = joined(entry.parts);
  FileDescriptor parent = openParentFolder(root, entry.parts);
  FileDescriptor folder = openFolderAt(parent.get(), entry.parts.back());
  if (!folder) throwErrno("open", name);
  timespec times[2] = {entry.mtime, entry.mtime};
  if (::fchmod(folder.get(), entry.mode) != 0) throwErrno("fchmod", name);
  if (::futimens(folder.get(), times) != 0) throwErrno("futimens", name);
}

// Removes everything inside the folder open at fd, without following links; folders that
// are not writable are made so first.
void emptyFolderAt(int fd) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and the caller's
  // fd stays usable.
  FileDescriptor listing(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!listing) throwErrno("dup", "folder");
  DIR* dir = ::fdopendir(listing.get());
  if (dir == nullptr) throwErrno("fdopendir", "folder");
  // From here the DIR owns the descriptor; holding on to it would close it twice.
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  // The duplicate shares its position with fd; an earlier listing may have left it at the end.
  ::rewinddir(dir);
  // Names are gathered before anything is removed, because what readdir returns for a folder that
  // changes meanwhile is unspecified.
  std::vector<std::pair<std::string, bool>> children;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throwErrno("stat", name);
    children.emplace_back(name, S_ISDIR(st.st_mode));
  }
  for (const auto& [name, isFolder] : children) {
    if (isFolder) {
      FileDescriptor child = openFolderAt(fd, name);
      if (!child) throwErrno("open", name);
      ::fchmod(child.get(), 0700);
      emptyFolderAt(child.get());
    }
    // AT_REMOVEDIR works only on an empty folder, so the recursion above has to finish first.
    if (::unlinkat(fd, name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) throwErrno("remove", name);
  }
}

FileDescriptor openMountPoint(const fs::path& mountPoint) {
  FileDescriptor fd(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    refuse("mount point " + mountPoint.string() + " is not a folder: " + std::strerror(errno));
  }
  return fd;
}

bool folderIsEmpty(int fd) {
  FileDescriptor listing(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  // A failed duplicate also ends as a null dir, so one check covers both calls.
  DIR* dir = listing ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) throwErrno("fdopendir", "mount point");
  listing.release();
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  ::rewinddir(dir);
  while (dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0) return false;
  }
  return true;
}

// Gives the image path stored by attachDiskImage, or none when the attribute cannot be read. The
// value has no closing NUL, so its length comes from the call.
std::optional<std::string> markOf(int fd) {
  char value[4096];
  ssize_t size = ::fgetxattr(fd, platform::kAttachedImageAttribute, value, sizeof value);
  if (size < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(size));
}

void extractInto(const fs::path& imageFile, int root) {
  ImageReader reader(imageFile);
  std::vector<ImageEntry> folders;
  while (std::optional<ImageEntry> entry = reader.next()) {
    extractEntry(root, reader, *entry);
    if (entry->kind == EntryKind::directory) folders.push_back(*entry);
  }
  // Deepest first, so that settling a folder never touches one settled before.
  std::stable_sort(folders.begin(), folders.end(), [](const ImageEntry& a, const ImageEntry& b) {
    // "a/b" has two parts and goes before "a" with one; settling "a" first with mode 0000 could
    // bar the way to "a/b".
    return a.parts.size() > b.parts.size();
  });
  for (const ImageEntry& folder : folders) settleFolder(root, folder);
}

// ---- Packing ------------------------------------------------------------------------------------

void packEntry(archive* out, const fs::path& source, const fs::path& file) {
  struct stat st;
  // lstat describes a link itself, so it is packed as a link and not as what it points to.
  if (::lstat(file.c_str(), &st) != 0) throwErrno("lstat", file.string());
  std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), file.lexically_relative(source).generic_string().c_str());
  archive_entry_set_perm(entry.get(), st.st_mode & 0777);
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  FileDescriptor content;
  if (S_ISREG(st.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), st.st_size);
    // Opened before the header is written, so an unreadable file fails before its entry is begun.
    content.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!content) throwErrno("open", file.string());
  } else if (S_ISDIR(st.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
  } else if (S_ISLNK(st.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_symlink(entry.get(), fs::read_symlink(file).c_str());
  } else {
    refuse("cannot pack a device, pipe or socket: " + file.string());
  }
  if (archive_write_header(out, entry.get()) != ARCHIVE_OK) {
    refuse("cannot pack " + file.string() + ": " + archive_error_string(out));
  }
  if (!content) return;
  char buffer[kChunk];
  for (;;) {
    ssize_t got = ::read(content.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("read", file.string());
    if (got == 0) break;
    // libarchive takes no more than the size declared in the header, so a file that grows while
    // being read gives a short count and is refused.
    if (archive_write_data(out, buffer, static_cast<std::size_t>(got)) != got) {
      refuse("cannot pack " + file.string() + ": " + archive_error_string(out));
    }
  }
}

}  // namespace

void packDiskImage(const fs::path& sourceFolder, const fs::path& imageFile) {
  // Listed before the image is created, so a new image placed inside sourceFolder does not end up
  // packed into itself.
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(sourceFolder), end; it != end; ++it) {
    files.push_back(it->path());
  }
  // A stable order makes the same folder give the same image.
  std::sort(files.begin(), files.end());
  FileDescriptor fd(::open(imageFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) throwErrno("create", imageFile.string());
  std::unique_ptr<archive, ArchiveWriteFree> out(archive_write_new());
  if (archive_write_set_format_pax(out.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(out.get()) != ARCHIVE_OK ||
      archive_write_open_fd(out.get(), fd.get()) != ARCHIVE_OK) {
    refuse(std::string("cannot write an image: ") + archive_error_string(out.get()));
  }
  for (const fs::path& file : files) packEntry(out.get(), sourceFolder, file);
  // Closing writes out the end of the tar and the gzip trailer. The deleter would do so too but
  // drops the result, and a failed last write would go unnoticed.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    refuse(std::string("cannot finish the image: ") + archive_error_string(out.get()));
  }
  fd.close();
}

void verifyDiskImage(const fs::path& imageFile) {
  ImageReader reader(imageFile);
  while (reader.next()) {
    // Reading the data with a sink that ignores it still runs readData's checks on every entry.
    reader.readData([](std::string_view) {});
  }
}

void attachDiskImage(const fs::path& imageFile, const fs::path& mountPoint) {
  FileDescriptor root = openMountPoint(mountPoint);
  // Checked before emptiness, so that a folder already holding an image is reported as attached
  // and not merely as not empty.
  if (markOf(root.get())) refuse(mountPoint.string() + " already has an image attached");
  if (!folderIsEmpty(root.get())) refuse("mount point " + mountPoint.string() + " is not empty");
  verifyDiskImage(imageFile);
  // Made absolute so that the mark still names the image when read from another working directory.
  // Normalising works on the text alone and does not resolve links.
  std::string image = fs::absolute(imageFile).lexically_normal().string();
  try {
    // The image is read a second time with the same checks, so a file changed after the
    // verification is refused as well.
    extractInto(imageFile, root.get());
    // The mark comes last, so a folder carries it only after a complete extraction.
    if (::fsetxattr(root.get(), platform::kAttachedImageAttribute, image.data(), image.size(), 0) != 0) {
      throwErrno("mark", mountPoint.string());
    }
  } catch (...) {
    try {
      // The folder was found empty above, so this clears what the failed extraction left behind.
      emptyFolderAt(root.get());
    } catch (const std::exception&) {
      // The first error is the one to report; what is left is the caller's to see.
    }
    throw;
  }
}

void detachDiskImage(const fs::path& mountPoint) {
  FileDescriptor root = openMountPoint(mountPoint);
  // The mark is what tells an attached volume from an ordinary folder, whose content must not be
  // deleted.
  if (!markOf(root.get())) refuse(mountPoint.string() + " has no image attached");
  emptyFolderAt(root.get());
  // Removed only after emptying succeeded, so a detach that failed halfway can be run again.
  if (::fremovexattr(root.get(), platform::kAttachedImageAttribute) != 0) {
    throwErrno("unmark", mountPoint.string());
  }
}

}  // namespace tessel::standins
