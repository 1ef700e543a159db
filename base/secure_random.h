#pragma once

#include <cstddef>
#include <string>

namespace tessel::base {

// `count` bytes from the system's cryptographically secure generator (OpenSSL RAND_bytes).
// Throws std::runtime_error when the generator cannot deliver.
std::string secureRandomBytes(std::size_t count);

}  // namespace tessel::base
