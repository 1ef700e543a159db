#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tessel::coding_agent_helper {

// The bounds of one payload walk.
struct PayloadDigestLimits {
  // The most items (files, links and folders) a tree may hold.
  std::size_t maxItems = 100'000;
  // The most bytes any one file may hold.
  std::uint64_t maxFileBytes = 1'073'741'824;
  // How much of a file is read at a time.
  std::size_t readBytes = 1'048'576;

  bool operator==(const PayloadDigestLimits&) const = default;
};

// One SHA-256 over a slot folder, as 64 lower-case hex digits: for each item in the order of its
// relative path's bytes, a link gives "link" path NUL target NUL (the target as stored), a file
// "file" path NUL and the 32 raw bytes of its content's SHA-256, a folder nothing. Links are
// never followed. Throws TesselCodingAgentFailure: unsafe_path for more than maxItems items or an
// item whose resolved path leaves the folder; invalid_package when the folder cannot be listed,
// for a name that is not UTF-8, an item that is neither file, folder nor link, or a file over
// maxFileBytes. Errors reading an item pass through as std::system_error.
std::string payloadDigest(const std::filesystem::path& folder, const PayloadDigestLimits& limits = {});

}  // namespace tessel::coding_agent_helper
