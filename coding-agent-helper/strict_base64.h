#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessel::coding_agent_helper {

// The bytes of standard base64 text (RFC 4648 alphabet with "+" and "/", "=" padding to a
// multiple of four characters, unused bits zero); none for any other character, a missing or
// misplaced "=", or a length that is not a multiple of four.
std::optional<std::string> decodeBase64Strict(std::string_view text);

}  // namespace tessel::coding_agent_helper
