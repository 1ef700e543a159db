/*
 * Checks a widget tree's text against the fonts it is drawn with, and counts or saves what it
 * paints. missingGlyphs passes the root and each descendant that counts as visible to
 * appendMissing, which reads the text through shownText and adds at most one fault per widget.
 * Widgets without readable text add nothing.
 */
#include "views/shell/tests/screenshot_checks.h"

#include <cstdio>
#include <set>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTextDocumentFragment>

namespace tessel::views::testing {
namespace {

// The plain text a widget shows, or empty when it shows none that we read.
QString shownText(const QWidget& widget) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    // Rich text is reduced to its plain text, so the tags are not checked as if they were shown.
    return rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
  }
  if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) return button->text();
  // In a password field this gives the mask characters, so their glyph is checked and the value
  // stays out of the fault text.
  if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) return edit->displayText();
  if (auto* box = qobject_cast<const QGroupBox*>(&widget)) return box->title();
  return {};
}

void appendMissing(const QWidget& widget, std::vector<std::string>& faults) {
  const QString text = shownText(widget);
  if (text.isEmpty()) return;
  const QFontMetrics metrics(widget.font());
  std::string missing;
  // UCS-4 joins surrogate pairs, so U+1F600 is looked up once instead of as two halves.
  for (char32_t codePoint : text.toUcs4()) {
    // Line breaks and other controls are layout, not glyphs.
    if (codePoint < 0x20 || QChar::isSpace(codePoint)) continue;
    if (metrics.inFontUcs4(codePoint)) continue;
    char hex[16];
    std::snprintf(hex, sizeof hex, " U+%04X", static_cast<unsigned>(codePoint));
    missing += hex;
  }
  if (!missing.empty()) {
    faults.push_back(std::string(widget.metaObject()->className()) + " '" + text.toStdString() +
                     "':" + missing);
  }
}

}  // namespace

std::vector<std::string> missingGlyphs(const QWidget& root) {
  std::vector<std::string> faults;
  // findChildren leaves out the root itself, so it is checked here.
  appendMissing(root, faults);
  for (const QWidget* child : root.findChildren<QWidget*>()) {
    if (child->isVisibleTo(&root)) appendMissing(*child, faults);
  }
  return faults;
}

int distinctColours(const QImage& image, int limit) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      colours.insert(image.pixel(x, y));
      // Stops at the limit: with limit 2, the first pixel of a second colour ends the scan.
      if (static_cast<int>(colours.size()) >= limit) return limit;
    }
  }
  return static_cast<int>(colours.size());
}

QImage saveScreenshot(QWidget& widget, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  const QImage image = widget.grab().toImage();
  image.save(QString::fromStdString(file.string()), "PNG");
  return image;
}

}  // namespace tessel::views::testing
