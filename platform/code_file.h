#pragma once

#include <filesystem>
#include <string>

#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {

// Opens a code file for reading, close-on-exec and without blocking; the last component is
// followed only when followLink is set. Throws std::system_error when it cannot be opened.
FileDescriptor openCode(const std::filesystem::path& path, bool followLink);

// The whole content of the regular file open on fd, read with pread so the descriptor's offset
// stays where it was; name stands for the file in errors. Throws CodeSigningError for anything
// but a regular file or more than 1 GiB, std::system_error when it cannot be read.
std::string readDescriptor(int fd, const std::string& name);

}  // namespace tessel::platform
