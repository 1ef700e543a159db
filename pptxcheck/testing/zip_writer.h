#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessel::pptxcheck::testing {

// One entry of a ZIP archive made for a test, with the knobs that make a broken one.
struct ZipEntry {
  std::string name;  // written as raw bytes
  std::string data;
  bool deflate = true;
  // Written in both headers in place of the true uncompressed size.
  std::optional<std::uint32_t> declaredSize;
  // The Unix mode in the external attributes (S_IFDIR marks a folder without a trailing "/").
  std::uint32_t unixMode = 0100644;
};

// The bytes of a ZIP archive of `entries` in order (duplicates kept), ZIP64 when there are more
// than 65,535 of them.
std::string zipArchive(const std::vector<ZipEntry>& entries);

// Writes zipArchive(entries) to `path`.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Makes `path` a sparse file of `size` bytes (all zero, no blocks written).
void makeSparseFile(const std::filesystem::path& path, std::uint64_t size);

}  // namespace tessel::pptxcheck::testing
