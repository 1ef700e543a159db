/*
 * Fills a string with random bytes from OpenSSL or throws, so a caller never receives a partly
 * filled result.
 */
#include "base/secure_random.h"

#include <openssl/rand.h>

#include <climits>
#include <stdexcept>

namespace tessel::base {

std::string secureRandomBytes(std::size_t count) {
  // RAND_bytes() takes its length as an int, which a larger count would not fit.
  if (count > static_cast<std::size_t>(INT_MAX)) throw std::length_error("too many random bytes");
  std::string bytes(count, '\0');
  if (count > 0 &&
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the secure random generator failed");
  }
  return bytes;
}

}  // namespace tessel::base
