#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tessel::coding_agents {

// The file tests of adapter resolution. Each is a pure function over the file system that never
// fails: whatever it cannot read counts as not found. None of them blocks on a named pipe.

// The most bytes of a package's "package.json" that are read; a larger one counts as not found.
inline constexpr std::size_t kMaximumPackageManifestSize = 1'048'576;

// The resolved form of `file` when that names a regular file.
std::optional<std::filesystem::path> resolvedRegularFile(const std::filesystem::path& file);

// The standardised path of `file` (not its resolved one) when the current user may execute it
// and it resolves to a regular file.
std::optional<std::filesystem::path> executableFile(const std::filesystem::path& file);

// True when the standardised `file` lies strictly inside the standardised `folder`; a folder is
// not its own descendant.
bool isDescendant(const std::filesystem::path& file, const std::filesystem::path& folder);

// True when both paths resolve, and to the same path.
bool sameResolvedPath(const std::filesystem::path& first, const std::filesystem::path& second);

// True when the first non-empty line of the file's first 256 bytes, lower-cased, begins with
// "#!" and names "node". Bytes that are not UTF-8 (a character cut at byte 256 included) and a
// file that is not regular give false.
bool isNodeScript(const std::filesystem::path& file);

// The file that the package in `packageFolder` names for `binName` in its "package.json": the
// "bin" member as a text, or its member `binName` as a text; trimmed, relative, and both by name
// and once resolved inside the package. The answer is standardised, not resolved.
std::optional<std::filesystem::path> readNPMBinEntry(const std::filesystem::path& packageFolder,
                                                     std::string_view binName);

}  // namespace tessel::coding_agents
