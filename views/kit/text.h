#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace tessel::views {

struct ViewContext;

// The text of `key` (a constant of views/messages.h or app/messages.h) in the app language.
QString text(const ViewContext& context, std::string_view key);

// `value` as it is (an endpoint, a key, a name from data), never translated.
QString verbatim(std::string_view value);

// `value` back as UTF-8.
std::string utf8(const QString& value);

}  // namespace tessel::views
