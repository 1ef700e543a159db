#pragma once

#include <filesystem>
#include <string>

namespace tessel::arbitercmd {

// The path this program was started by (the kernel's AT_EXECFN), made absolute against the
// working folder without resolving links; empty when the system does not tell it. Read it at
// start, before anything changes the working folder.
std::filesystem::path startedPath();

// The SHA-256 (64 lowercase hexadecimal digits) of the running program's image, read through one
// descriptor of /proc/self/exe, after proving that `path` names that very file: a regular file,
// not a link, whose link-resolved path is its cleaned path, with the image's device and inode.
// So the bytes hashed are the bytes running, and the path checked is the file they came from.
// Throws base::Error or std::system_error when either does not hold or the image cannot be read.
std::string runningImageSHA256(const std::filesystem::path& path);

}  // namespace tessel::arbitercmd
