/*
 * Turns a named text style into a QFont by way of one table. row() finds the style's entry, and
 * sized() puts the entry's size and weight on a system font; textFont() and monospacedFont()
 * differ only in which system font they start from. applyTextStyle() sets the proportional font on
 * a widget and records the style's name as a property. The fonts come from QFontDatabase, so a
 * QGuiApplication must exist before they are asked for.
 */
#include "views/kit/text_style.h"

#include <QFontDatabase>
#include <QWidget>

namespace tessel::views {
namespace {

// One row of the font table: the style's pixel size and its own weight.
struct FontRow {
  TextStyle style;
  // Points at a string literal in the table, so a view handed out by textStyleName() stays valid
  // for the whole run.
  std::string_view name;
  int pixelSize;
  // Used only when the caller passes no weight of its own.
  QFont::Weight weight;
};

// The order of the rows matters in one place: row() falls back to index 5, which is body
// (largeTitle is 0, headline 4). A row inserted above body means that index has to move too. Sizes
// need not be unique: headline and body are both 13 and differ in weight, while footnote, caption
// and caption2 differ in name alone.
constexpr FontRow kFontTable[] = {
    {TextStyle::largeTitle, "largeTitle", 26, QFont::Normal},
    {TextStyle::title, "title", 22, QFont::Normal},
    {TextStyle::title2, "title2", 17, QFont::Normal},
    {TextStyle::title3, "title3", 15, QFont::Normal},
    {TextStyle::headline, "headline", 13, QFont::Bold},
    {TextStyle::body, "body", 13, QFont::Normal},
    {TextStyle::callout, "callout", 12, QFont::Normal},
    {TextStyle::subheadline, "subheadline", 11, QFont::Normal},
    {TextStyle::footnote, "footnote", 10, QFont::Normal},
    {TextStyle::caption, "caption", 10, QFont::Normal},
    {TextStyle::caption2, "caption2", 10, QFont::Normal},
};

// Searches the table from the top and returns a reference into it, which stays valid because the
// table is static. A style without a row gets body's entry, and so body's name as well as its
// font.
const FontRow& row(TextStyle style) {
  for (const FontRow& candidate : kFontTable) {
    if (candidate.style == style) return candidate;
  }
  return kFontTable[5];
}

// Takes the font by value and changes the copy, keeping the family it came with. For headline with
// no weight the result is 13 pixels and bold; with QFont::Normal passed it is 13 pixels and
// normal, since a given weight wins over the table's.
QFont sized(QFont font, TextStyle style, std::optional<QFont::Weight> weight) {
  const FontRow& entry = row(style);
  // A size in pixels replaces any point size the system font had, so text does not follow the size
  // set on the desktop.
  font.setPixelSize(entry.pixelSize);
  font.setWeight(weight.value_or(entry.weight));
  return font;
}

}  // namespace

std::string_view textStyleName(TextStyle style) { return row(style).name; }

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), style, weight);
}

QFont monospacedFont(TextStyle style, std::optional<QFont::Weight> weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), style, weight);
}

// The widget must not be null. The font is fixed at the time of the call, and the property is only
// a record: changing "textStyle" later does not change the font, so call this again to switch
// styles.
void applyTextStyle(QWidget* widget, TextStyle style, std::optional<QFont::Weight> weight) {
  widget->setFont(textFont(style, weight));
  const std::string_view name = textStyleName(style);
  // Latin-1 is enough because the names in the table are plain ASCII; the length goes along since
  // the name is a string_view.
  widget->setProperty("textStyle", QString::fromLatin1(name.data(), name.size()));
}

}  // namespace tessel::views
