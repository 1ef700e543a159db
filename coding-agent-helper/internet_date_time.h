#pragma once

#include <string_view>

namespace tessel::coding_agent_helper {

// True when `text` is an RFC 3339 date-time: full date "YYYY-MM-DD", "T" (or "t"), full time
// "hh:mm:ss" with optional fractional seconds ("." and one or more digits), and a zone "Z" (or
// "z") or "+hh:mm" / "-hh:mm". Days are checked against their month (leap years included);
// a leap second 60 is accepted.
bool isInternetDateTime(std::string_view text);

}  // namespace tessel::coding_agent_helper
