#pragma once

#include <optional>
#include <string>

namespace tessel::views {

// Clears the clipboard, then puts `value` on it as one plain-text string. Does nothing at all
// when there is no value: the clipboard keeps what it held.
void copyToClipboard(const std::optional<std::string>& value);

}  // namespace tessel::views
