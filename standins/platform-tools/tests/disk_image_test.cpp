/*
 * Packs folders into images, attaches them to mount folders and checks what arrives there, byte
 * for byte and time for time. The good path goes from a source tree through pack, verify, attach,
 * copy and detach, with trees compared as maps of descriptions. The other tests use busy or linked
 * mount folders, images written entry by entry with libarchive, and damaged compressed data. For
 * these, each call must throw and leave the folders as they were.
 */
#include "standins/platform-tools/disk_image.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "platform/read_only_volume.h"
#include "standins/platform-tools/tests/tool_process.h"
#include "standins/platform-tools/tree_copy.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// What a tree holds, entry by entry: type, permission bits, modification time (ns), and the
// content or link target.
std::map<std::string, std::string> describeTree(const fs::path& root) {
  // Keyed by relative path, so trees under different roots compare equal and the order of the
  // directory walk does not matter.
  std::map<std::string, std::string> tree;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    struct stat st;
    ::lstat(it->path().c_str(), &st);
    // The mode is printed in decimal: the program with 0755 gives "493 1700000000.123456789 file
    // ..." with its content at the end. Nanoseconds are not padded, so 500 ns appears as ".500".
    std::string description = std::to_string(st.st_mode & 07777) + " " +
                              std::to_string(st.st_mtim.tv_sec) + "." +
                              std::to_string(st.st_mtim.tv_nsec) + " ";
    if (S_ISLNK(st.st_mode)) {
      // Replaces the description instead of adding to it. For links, permission bits and
      // nanoseconds are left out of the comparison, and only the target and whole seconds count.
      description = "link " + fs::read_symlink(it->path()).string() + " " +
                    std::to_string(st.st_mtim.tv_sec);
    } else if (S_ISDIR(st.st_mode)) {
      description += "dir";
    } else {
      description += "file " + readFile(it->path());
    }
    tree[it->path().lexically_relative(root).generic_string()] = description;
  }
  return tree;
}

void setTime(const fs::path& path, long seconds, long nanoseconds) {
  // The first entry is the access time and the second the modification time. AT_SYMLINK_NOFOLLOW
  // makes the call set the time of a link itself, not of its target.
  timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Gives the owner write access to every folder below root again, so that a temporary folder
// holding read-only folders can be removed by a user who is not root.
void unlockTree(const fs::path& root) {
  std::error_code error;
  // Each folder is opened up when the walk reaches it, before increment steps inside. Errors of
  // the walk and of the permission change go into a variable, since this runs from a destructor.
  // Links are skipped, so nothing outside root is changed.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_directory() && !it->is_symlink()) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
}

// Removes a temporary folder that may hold read-only folders.
class UnlockedFolder : public tessel::testing::TemporaryFolder {
 public:
  // A derived destructor runs before that of its base, so the folders are writable again by the
  // time the base removes them.
  ~UnlockedFolder() { unlockTree(path()); }
};

// A release-like tree: a bundle with an executable, a private file, a read-only folder and
// links inside it.
void makeSourceTree(const fs::path& source) {
  fs::path contents = source / "Tessel.app" / "Contents";
  fs::create_directories(contents / "MacOS");
  fs::create_directories(contents / "Resources" / "locked");
  writeFile(contents / "Info.plist", "<plist/>");
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // escape.
  writeFile(contents / "MacOS" / "Tessel", "\x7f" "ELF program");
  writeFile(contents / "Resources" / "private.txt", "secret-ish");
  writeFile(contents / "Resources" / "locked" / "note.txt", "read only folder");
  fs::create_symlink("MacOS/Tessel", contents / "Main");
  fs::create_symlink("../Resources", contents / "MacOS" / "Resources");
  fs::permissions(contents / "MacOS" / "Tessel", fs::perms(0755));
  fs::permissions(contents / "Resources" / "private.txt", fs::perms(0600));
  setTime(contents / "MacOS" / "Tessel", 1700000000, 123456789);
  setTime(contents / "Info.plist", 1600000000, 0);
  setTime(contents / "Main", 1500000000, 0);
  // The folder is locked only after note.txt is in it, and the folder times are set last, since
  // adding an entry to a folder changes its modification time.
  fs::permissions(contents / "Resources" / "locked", fs::perms(0555));
  setTime(contents / "Resources" / "locked", 1650000000, 500);
  setTime(contents / "Resources", 1650000001, 0);
}

TEST(DiskImageTest, PackAttachCopyOutDetach) {
  UnlockedFolder folder;
  fs::path source = folder.path() / "source";
  makeSourceTree(source);
  fs::path image = folder.path() / "Tessel-1.2.3.dmg";
  packDiskImage(source, image);
  EXPECT_NO_THROW(verifyDiskImage(image));

  fs::path mount = folder.path() / "mount";
  fs::create_directory(mount);
  EXPECT_EQ(platform::attachedDiskImage(mount), std::nullopt);
  attachDiskImage(image, mount);
  // Equality also means that attaching adds no visible entry of its own to the mount folder.
  EXPECT_EQ(describeTree(mount), describeTree(source));
  EXPECT_EQ(platform::attachedDiskImage(mount), image);
  // A path deep inside the volume leads back to its mount folder, while the parent of the mount
  // folder belongs to no volume.
  EXPECT_EQ(platform::attachedVolumeContaining(mount / "Tessel.app" / "Contents"), mount);
  EXPECT_EQ(platform::attachedVolumeContaining(folder.path()), std::nullopt);
  EXPECT_THROW(attachDiskImage(image, mount), DiskImageError);

  fs::path staged = folder.path() / "staging" / "Tessel.app";
  // The "staging" folder does not exist yet, so copyTree has to create the parents of its
  // destination.
  copyTree(mount / "Tessel.app", staged);
  EXPECT_EQ(describeTree(staged), describeTree(source / "Tessel.app"));

  detachDiskImage(mount);
  EXPECT_TRUE(fs::is_empty(mount));
  EXPECT_EQ(platform::attachedDiskImage(mount), std::nullopt);
  // The first detach took the mark away, so a second one finds nothing attached and must throw.
  EXPECT_THROW(detachDiskImage(mount), DiskImageError);
}

TEST(DiskImageTest, MountPointMustBeAnEmptyRealFolder) {
  UnlockedFolder folder;
  fs::path source = folder.path() / "source";
  makeSourceTree(source);
  fs::path image = folder.path() / "image.dmg";
  packDiskImage(source, image);

  fs::path busy = folder.path() / "busy";
  fs::create_directory(busy);
  writeFile(busy / "mine", "keep");
  EXPECT_THROW(attachDiskImage(image, busy), DiskImageError);
  EXPECT_EQ(readFile(busy / "mine"), "keep");

  fs::path target = folder.path() / "target";
  fs::create_directory(target);
  fs::create_symlink(target, folder.path() / "link");
  // The link leads to an empty folder that would itself do as a mount point, so the refusal is
  // about the link. The target is checked below to be still empty.
  EXPECT_THROW(attachDiskImage(image, folder.path() / "link"), DiskImageError);
  EXPECT_THROW(attachDiskImage(image, folder.path() / "missing"), DiskImageError);
  EXPECT_TRUE(fs::is_empty(target));
  // An unmarked folder is not detached: nothing in it goes.
  EXPECT_THROW(detachDiskImage(busy), DiskImageError);
  EXPECT_EQ(readFile(busy / "mine"), "keep");
}

// Writes an image entry by entry, as a hostile packer could.
class RawImage {
 public:
  // The image is complete only once the destructor has closed the archive, so a RawImage must go
  // out of scope before its file is read.
  explicit RawImage(const fs::path& file) : out_(archive_write_new()) {
    archive_write_set_format_pax(out_);
    archive_write_add_filter_gzip(out_);
    archive_write_open_filename(out_, file.c_str());
  }
  ~RawImage() {
    archive_write_close(out_);
    archive_write_free(out_);
  }

  void file(const std::string& name, const std::string& content = "data") {
    // The size has to be in the header before the data is written, because the tar header comes
    // first and states it.
    add(name, AE_IFREG, [&](archive_entry* e) { archive_entry_set_size(e, content.size()); },
        content);
  }
  void folder(const std::string& name) { add(name, AE_IFDIR, nullptr); }
  void link(const std::string& name, const std::string& target) {
    add(name, AE_IFLNK, [&](archive_entry* e) { archive_entry_set_symlink(e, target.c_str()); });
  }
  void hardLink(const std::string& name, const std::string& target) {
    add(name, AE_IFREG, [&](archive_entry* e) { archive_entry_set_hardlink(e, target.c_str()); });
  }
  void device(const std::string& name) {
    add(name, AE_IFCHR, [](archive_entry* e) { archive_entry_set_rdev(e, makedev(1, 3)); });
  }

 private:
  void add(const std::string& name, unsigned type, const std::function<void(archive_entry*)>& more,
           const std::string& content = "") {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, 0644);
    // Runs after the common fields are set and before the header is written, the last point at
    // which an entry can be changed. Folders pass nullptr, which makes an empty function that is
    // skipped.
    if (more) more(entry);
    archive_write_header(out_, entry);
    if (!content.empty()) archive_write_data(out_, content.data(), content.size());
    archive_entry_free(entry);
  }

  archive* out_;
};

TEST(DiskImageTest, HostileImagesAreRefusedWritingNothing) {
  struct Case {
    std::string name;
    std::function<void(RawImage&, const fs::path& outside)> entries;
  };
  std::vector<Case> cases = {
      {"dot-dot", [](RawImage& i, const fs::path&) { i.file("Tessel.app/../../x"); }},
      {"leading dot-dot", [](RawImage& i, const fs::path&) { i.file("../x"); }},
      {"absolute", [](RawImage& i, const fs::path& outside) { i.file((outside / "abs").string()); }},
      {"through an earlier link",
       [](RawImage& i, const fs::path& outside) {
         // If the link were followed, the file would land in the outside folder as "planted".
         i.link("escape", outside.string());
         i.file("escape/planted");
       }},
      {"through a relative link",
       [](RawImage& i, const fs::path&) {
         // Seen from the mount folder, "../outside" is the sibling folder that the test watches,
         // so "up/deeper" would be made in there.
         i.link("up", "../outside");
         i.folder("up/deeper");
       }},
      {"over an earlier link",
       [](RawImage& i, const fs::path& outside) {
         // The link's target does not exist yet, so opening "twice" for writing through the link
         // would create it outside.
         i.link("twice", (outside / "planted").string());
         i.file("twice");
       }},
      {"name given twice",
       [](RawImage& i, const fs::path&) {
         i.file("a", "first");
         // "./a" and "a" name the same entry, so names must be compared in normal form for the
         // repeat to be noticed.
         i.file("./a", "second");
       }},
      {"below a file",
       [](RawImage& i, const fs::path&) {
         i.file("a");
         i.file("a/b");
       }},
      {"hard link",
       [](RawImage& i, const fs::path&) {
         i.file("a");
         i.hardLink("b", "a");
       }},
      {"device", [](RawImage& i, const fs::path&) { i.device("null"); }},
  };
  for (const Case& c : cases) {
    UnlockedFolder folder;
    fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    fs::path image = folder.path() / "bad.dmg";
    {
      // The inner block ends the writer's life, and so finishes the file, before it is verified.
      // Two ordinary entries come first, so the empty mount folder checked later shows that not
      // even the good entries before a bad one are left behind.
      RawImage raw(image);
      raw.folder("Tessel.app");
      raw.file("Tessel.app/Info.plist", "<plist/>");
      c.entries(raw, outside);
    }
    fs::path mount = folder.path() / "mount";
    fs::create_directory(mount);
    EXPECT_THROW(verifyDiskImage(image), DiskImageError) << c.name;
    EXPECT_THROW(attachDiskImage(image, mount), DiskImageError) << c.name;
    EXPECT_TRUE(fs::is_empty(mount)) << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    EXPECT_EQ(platform::attachedDiskImage(mount), std::nullopt) << c.name;
  }
}

TEST(DiskImageTest, CorruptCompressedDataIsRefused) {
  UnlockedFolder folder;
  fs::path source = folder.path() / "source";
  makeSourceTree(source);
  fs::path good = folder.path() / "good.dmg";
  packDiskImage(source, good);
  std::string bytes = readFile(good);
  ASSERT_GT(bytes.size(), 64u);

  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string flippedMiddle = bytes;
  flippedMiddle[bytes.size() / 2] ^= 0x10;
  std::string flippedChecksum = bytes;
  // A gzip member ends with four bytes of CRC-32 and four of length, so the checksum lies 8 to 5
  // bytes from the end and this is its third byte. The compressed data stays intact, and only
  // comparing the checksum can reveal the change.
  flippedChecksum[bytes.size() - 6] ^= 0x01;  // in the gzip member's CRC-32
  // The row with trailing bytes holds a complete, correct image before the junk, so a reader that
  // stops at the end of the archive would miss it.
  for (const Case& c : std::vector<Case>{
           {"byte flipped in the middle", flippedMiddle},
           {"checksum changed", flippedChecksum},
           {"truncated", bytes.substr(0, bytes.size() / 2)},
           {"trailing bytes", bytes + "junk"},
           {"empty", ""},
           {"not gzip", "this is not a disk image at all, not even a tar file"},
       }) {
    fs::path image = folder.path() / "corrupt.dmg";
    writeFile(image, c.bytes);
    // Both flipped images have the same length and so share a mount folder. That works because
    // create_directory accepts an existing folder and the earlier case must have left it empty.
    fs::path mount = folder.path() / ("mount-" + std::to_string(c.bytes.size()));
    fs::create_directory(mount);
    EXPECT_THROW(verifyDiskImage(image), DiskImageError) << c.name;
    EXPECT_THROW(attachDiskImage(image, mount), DiskImageError) << c.name;
    EXPECT_TRUE(fs::is_empty(mount)) << c.name;
  }
}

}  // namespace
}  // namespace tessel::standins
