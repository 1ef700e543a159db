/*
 * Forwards to the platform's guarded read, allowing a final symbolic link and passing on the size
 * limit.
 */
#include "standins/kestrel/file_bytes.h"

#include "platform/guarded_read.h"

namespace tessel::standins {

std::string readFileBytes(const std::filesystem::path& file, std::size_t maxBytes) {
  return platform::readFile(file, {.noFollow = false, .maxBytes = maxBytes});
}

}  // namespace tessel::standins
