#pragma once

#include <filesystem>
#include <optional>

namespace tessel::standins {

// The number of slides the presentation at `path` lists: the p:sldId entries of
// ppt/presentation.xml, counted by a plain text search. None when the file is no ZIP archive or
// has no such part. A small reading of the tool's own, not the checker's.
std::optional<int> slideCount(const std::filesystem::path& path);

}  // namespace tessel::standins
