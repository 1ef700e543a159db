#pragma once

#include <stdexcept>

namespace tessel::platform {

// A requirement text that does not parse, or a signing request that cannot be carried out
// (unreadable file, not an ELF file, already signed without force, bad identifier).
struct CodeSigningError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tessel::platform
