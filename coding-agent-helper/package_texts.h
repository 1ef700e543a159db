#pragma once

#include <string_view>

namespace tessel::coding_agent_helper {

// True for a plain release number: three dot-separated decimal numbers without leading zeros
// and without a pre-release or build suffix ("1.2.3", "0.0.0"; not "1.02.3", "v1.2.3", "1.2").
bool isPlainRelease(std::string_view version);

// True for "sha512-" followed by strict standard base64 that decodes to exactly 64 bytes.
bool isSha512Integrity(std::string_view integrity);

}  // namespace tessel::coding_agent_helper
