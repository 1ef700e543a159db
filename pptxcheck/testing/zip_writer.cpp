/*
 * Writes ZIP archives byte by byte, so tests can control fields that a normal library would fix.
 * zipArchive makes one pass over the entries, appending each local header and its data to the
 * archive while collecting the matching central directory record in a second string. The directory
 * and the end records follow, since they need the final offsets. Names and declared sizes are not
 * checked, and all multi-byte fields go through the little-endian put helpers.
 */
#include "pptxcheck/testing/zip_writer.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace tessel::pptxcheck::testing {
namespace {

// Low byte first: 0x0102 is written as 02 01. Higher bits are dropped.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string rawDeflate(const std::string& data) {
  z_stream stream{};
  // Negative window bits select raw deflate without a zlib header or trailer, which is what ZIP
  // stores.
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  return out;
}

constexpr std::uint32_t kDosDate1980 = 0x21;  // 1 January 1980

}  // namespace

std::string zipArchive(const std::vector<ZipEntry>& entries) {
  std::string archive;
  std::string directory;
  for (const ZipEntry& entry : entries) {
    std::string stored = entry.deflate ? rawDeflate(entry.data) : entry.data;
    // ZIP defines the CRC over the uncompressed data, so it is taken from entry.data and stays
    // true even when declaredSize is not.
    auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()),
              static_cast<uInt>(entry.data.size())));
    std::uint32_t size = entry.declaredSize.value_or(static_cast<std::uint32_t>(entry.data.size()));
    // Taken before the local header is appended; the directory record points back to this
    // position.
    auto offset = static_cast<std::uint32_t>(archive.size());
    std::uint32_t method = entry.deflate ? 8 : 0;

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, 0);
    put16(archive, method);
    put16(archive, 0);
    put16(archive, kDosDate1980);
    put32(archive, crc);
    put32(archive, static_cast<std::uint32_t>(stored.size()));
    put32(archive, size);
    put16(archive, static_cast<std::uint32_t>(entry.name.size()));
    put16(archive, 0);
    archive += entry.name;
    archive += stored;

    put32(directory, 0x02014b50);
    // The high byte names Unix as the host system, which tells readers to take the mode from the
    // upper half of the external attributes.
    put16(directory, (3 << 8) | 20);  // made on Unix
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, kDosDate1980);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(stored.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    // The default mode 0100644 is 0x81A4, so the field becomes 0x81A40000.
    put32(directory, entry.unixMode << 16);
    put32(directory, offset);
    directory += entry.name;
  }
  std::uint64_t directoryOffset = archive.size();
  archive += directory;
  // Only the number of entries selects ZIP64; sizes and offsets stay 32-bit in the headers.
  bool zip64 = entries.size() > 0xFFFF;
  if (zip64) {
    std::uint64_t recordOffset = archive.size();
    put32(archive, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 and four 8-byte values make 44.
    put64(archive, 44);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, entries.size());
    put64(archive, entries.size());
    put64(archive, directory.size());
    put64(archive, directoryOffset);
    put32(archive, 0x07064b50);
    put32(archive, 0);
    put64(archive, recordOffset);
    put32(archive, 1);
  }
  // 0xFFFF is the marker that sends readers to the ZIP64 record for the real count.
  std::uint32_t count = zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries.size());
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, count);
  put16(archive, count);
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, static_cast<std::uint32_t>(directoryOffset));
  put16(archive, 0);
  return archive;
}

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << zipArchive(entries);
  // Also catches a failed open or write, since the stream keeps its error state until here.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void makeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
  { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
  // resize_file needs an existing file, so the block above creates an empty one and closes it
  // first.
  std::filesystem::resize_file(path, size);
}

}  // namespace tessel::pptxcheck::testing
