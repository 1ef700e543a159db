#pragma once

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace tessel::testing {

// The permission bits (07777) of what lies at `path`, not following a final link; a failed lstat
// fails the current test and yields 0.
mode_t modeOf(const std::filesystem::path& path);

// The whole content of `file`, byte for byte; empty when it cannot be opened.
std::string readFile(const std::filesystem::path& file);

// Replaces `file`'s content with `content`, creating the folders above it first.
void writeFile(const std::filesystem::path& file, std::string_view content);

// As above, then sets the file's permission bits to `mode`; a failed chmod fails the current test.
void writeFile(const std::filesystem::path& file, std::string_view content, mode_t mode);

// The names of the entries in `folder`, sorted; empty when it cannot be listed.
std::set<std::string> entriesOf(const std::filesystem::path& folder);

}  // namespace tessel::testing
