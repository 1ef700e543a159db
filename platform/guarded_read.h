#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tessel::platform {

// The file held more than the caller's bound.
struct GuardedReadTooLarge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a file that someone else might have tampered with. Opens it without following a link at
// the last component and without blocking (so a named pipe opens at once and is seen as one),
// hands the status of the opened descriptor to check, which throws to refuse the file, and then
// reads that same descriptor to its end. Open and fstat failures throw std::system_error; more
// than maxBytes throws GuardedReadTooLarge; check's exception passes through unchanged.
std::string readGuarded(const std::filesystem::path& file,
                        const std::function<void(const struct stat&)>& check, std::size_t maxBytes);

}  // namespace tessel::platform
