#pragma once

#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// `text` in double quotes, escaped as Go's %q does: \" \\ and the C escapes \a \b \f \n \r \t
// \v; other control and non-printing characters as \xNN, \uNNNN or \UNNNNNNNN; each byte that is
// not part of valid UTF-8 as \xNN. Printable characters stay as they are.
std::string quote(std::string_view text);

// `format` with its "%q" replaced by quote(text); the one way a quoted name enters a message.
std::string withQuoted(std::string_view format, std::string_view text);

}  // namespace tessel::pptxcheck
