#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessel::updateplatform {

// The largest coordination file the arbiter accepts.
inline constexpr std::size_t kPrivateFileLimit = 1048576;

// What a coordination path must be.
enum class PrivatePathKind { folder, file };

// ~/Library/Application Support/<display name> of `productNamespace` (the home folder from
// platform::homeFolder()), created 0700 with its parents when missing, then checked as a private
// folder. Throws "invalid Tessel update namespace" for another namespace, or the error met.
std::filesystem::path TesselUpdateRoot(std::string_view productNamespace);

// Throws unless `path` exists, is no link, is reached without links, and is a 0700 folder
// (setgid ignored) or a regular 0600 file of at most kPrivateFileLimit bytes ("Tessel update
// coordination path is unsafe"), owned by the real user ("Tessel update coordination is not
// owned by this user"). Checked on one descriptor opened without following links or blocking.
void ValidateTesselPrivatePath(const std::filesystem::path& path, PrivatePathKind kind);

// The content of the private file at `path`, checked as ValidateTesselPrivatePath checks a file
// and read from the same descriptor, so a named pipe or a swapped file never blocks or slips
// in. A missing file throws std::system_error ENOENT; a read error passes through.
std::string readTesselPrivateFile(const std::filesystem::path& path);

// The SHA-256 of the regular file at `path` (no link, reached without links: "Tessel component
// path is unsafe"), read through one descriptor, as 64 lowercase hex digits. An open error
// passes through; a read error is "hash Tessel component: <error>".
std::string TesselFileSHA256(const std::filesystem::path& path);

}  // namespace tessel::updateplatform
