/*
 * Writes a downloaded disk image into a new file and hashes the same bytes on the way. Incoming
 * pieces of any size gather in a buffer, which goes to the file and the digest together whenever
 * it is full and once more at the end. Only after length, digest and flush have succeeded is the
 * file marked as complete; until then, destroying the object deletes it.
 */
#include "update/release_image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <system_error>

#include "base/cancellation.h"
#include "base/hex.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

[[noreturn]] void refuse(TesselUpdateError::Kind kind) { throw TesselUpdateError(kind); }

int createExclusively(const std::filesystem::path& path) {
  // O_EXCL makes an existing file an error. The constructor then throws, the destructor does not
  // run, and so the deletion there can only follow a creation made here.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) refuse(TesselUpdateError::Kind::unsafeLocation);
  return fd;
}

void writeAll(int fd, std::string_view bytes) {
  // One write may take only part of the bytes, and a signal may interrupt it before it takes any;
  // both cases go round again.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw std::system_error(errno, std::generic_category(), "cannot write the disk image");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

// The file is opened from path_, so path_ must stay declared before file_. The progress callback
// is kept by reference and must outlive this object.
ReleaseImageFile::ReleaseImageFile(std::filesystem::path path, const TesselReleaseArtifact& artifact,
                                   const TesselDownloadProgress& progress, std::stop_token stop)
    : path_(std::move(path)),
      artifact_(artifact),
      progress_(progress),
      stop_(std::move(stop)),
      file_(createExclusively(path_)) {
  buffer_.reserve(kImageChunkBytes);
}

ReleaseImageFile::~ReleaseImageFile() {
  if (completed_) return;
  file_.reset();
  ::unlink(path_.c_str());
}

void ReleaseImageFile::append(std::string_view piece) {
  while (!piece.empty()) {
    // The body is longer than announced: the byte past the end is neither written nor hashed.
    if (received_ == artifact_.size) refuse(TesselUpdateError::Kind::invalidArtifact);
    // Limited by the free buffer space and by the bytes still expected. For an image of 70000
    // bytes the first chunk takes 65536; the remaining 4464 stay in the buffer until finish().
    std::size_t room = std::min<std::size_t>(kImageChunkBytes - buffer_.size(),
                                             static_cast<std::size_t>(artifact_.size - received_));
    std::size_t taken = std::min(room, piece.size());
    buffer_.append(piece.substr(0, taken));
    received_ += static_cast<std::int64_t>(taken);
    piece.remove_prefix(taken);
    if (buffer_.size() == kImageChunkBytes) {
      if (stop_.stop_requested()) throw base::CancellationError();
      writeChunk();
      if (progress_) progress_(static_cast<double>(received_) / static_cast<double>(artifact_.size));
    }
  }
}

void ReleaseImageFile::finish() {
  // The buffer holds the last partial chunk, or nothing when the size is a multiple of the chunk
  // size. It must be hashed before the digest is read.
  writeChunk();
  if (received_ != artifact_.size) refuse(TesselUpdateError::Kind::invalidArtifact);
  if (base::hexEncode(digest_.finish()) != artifact_.sha256) refuse(TesselUpdateError::Kind::invalidArtifact);
  if (::fsync(file_.get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot flush the disk image");
  }
  // Set before the callback and the close, so an exception from the callback does not delete a
  // verified image.
  completed_ = true;
  if (progress_) progress_(1.0);
  try {
    file_.close();
  } catch (const std::system_error&) {
    // The image is verified and on disk; a failing close changes nothing of it.
  }
}

void ReleaseImageFile::writeChunk() {
  writeAll(file_.get(), buffer_);
  digest_.update(buffer_);
  buffer_.clear();
}

}  // namespace tessel::update
