/*
 * Reads ppt/presentation.xml out of the ZIP archive into memory and counts the slide tags in its
 * text. A failed open, a missing part, a read error and an oversized part all give none, while a
 * readable part without slide tags gives 0.
 */
#include "standins/quirecli/slide_count.h"

#include <zip.h>

#include <memory>
#include <string>

namespace tessel::standins {
namespace {

constexpr const char* kPresentationPart = "ppt/presentation.xml";
// The stand-in reads no presentation part larger than this.
constexpr zip_uint64_t kPartLimit = 16 * 1024 * 1024;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::optional<std::string> presentationPart(const std::filesystem::path& path) {
  int error = 0;
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!archive) return std::nullopt;
  // Declared after the archive so that it is destroyed first: the entry has to be closed before
  // its archive is discarded.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(archive.get(), kPresentationPart, 0));
  if (!entry) return std::nullopt;
  std::string content;
  char block[65536];
  zip_int64_t count;
  while ((count = zip_fread(entry.get(), block, sizeof block)) > 0) {
    content.append(block, static_cast<size_t>(count));
    if (content.size() > kPartLimit) return std::nullopt;
  }
  if (count < 0) return std::nullopt;
  return content;
}

}  // namespace

std::optional<int> slideCount(const std::filesystem::path& path) {
  auto part = presentationPart(path);
  if (!part) return std::nullopt;
  int slides = 0;
  // The space or slash after the name keeps the enclosing <p:sldIdLst> from being counted as a
  // slide.
  for (std::string_view tag : {"<p:sldId ", "<p:sldId/"}) {
    for (size_t at = part->find(tag); at != std::string::npos; at = part->find(tag, at + 1)) ++slides;
  }
  return slides;
}

}  // namespace tessel::standins
