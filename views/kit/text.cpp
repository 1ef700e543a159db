/*
 * Converts between the UTF-8 strings of the models and Qt's QString; text() looks its key up in
 * the context's localization first and then goes through verbatim().
 */
#include "views/kit/text.h"

#include "views/kit/view_context.h"

namespace tessel::views {

QString text(const ViewContext& context, std::string_view key) {
  return verbatim(context.localization.text(key));
}

// The length is passed along because a string_view need not end in a null character; given the
// pointer alone, fromUtf8() would read on until it met one. An empty view gives an empty string.
QString verbatim(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// toStdString() encodes as UTF-8, so valid text passed through verbatim() comes back unchanged.
std::string utf8(const QString& value) { return value.toStdString(); }

}  // namespace tessel::views
