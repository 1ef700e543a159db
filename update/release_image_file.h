#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "platform/file_descriptor.h"
#include "update/release_artifact.h"
#include "update/release_download.h"

namespace tessel::update {

// The bytes of one chunk: progress is reported, and a stop honoured, once per full chunk.
inline constexpr std::size_t kImageChunkBytes = 65536;

// The destination of one image download: created exclusively, filled chunk by chunk while the
// digest is computed, and removed when it goes away unverified.
class ReleaseImageFile {
 public:
  // Creates `path` (write-only, exclusive, no link followed, close-on-exec, 0600); throws
  // TesselUpdateError(unsafeLocation) when that fails for any reason, leaving the path alone.
  ReleaseImageFile(std::filesystem::path path, const TesselReleaseArtifact& artifact,
                   const TesselDownloadProgress& progress, std::stop_token stop);
  // Removes the file unless finish() verified it.
  ~ReleaseImageFile();
  ReleaseImageFile(const ReleaseImageFile&) = delete;
  ReleaseImageFile& operator=(const ReleaseImageFile&) = delete;

  // Takes the next piece of the body. A byte past the artifact's size is refused unwritten with
  // TesselUpdateError(invalidArtifact); at each full chunk: base::CancellationError once stop
  // is requested, else the chunk is written, hashed and reported.
  void append(std::string_view piece);
  // Writes the rest, checks length and digest (TesselUpdateError(invalidArtifact)), flushes the
  // file to disk and reports 1.0. Write and flush errors are std::system_error.
  void finish();

 private:
  void writeChunk();

  std::filesystem::path path_;
  TesselReleaseArtifact artifact_;
  const TesselDownloadProgress& progress_;
  std::stop_token stop_;
  platform::FileDescriptor file_;
  base::Sha256 digest_;
  std::string buffer_;
  std::int64_t received_ = 0;
  bool completed_ = false;
};

}  // namespace tessel::update
