#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

namespace tessel::views::testing {

// The texts shown by `root` and its visible descendants (labels, buttons, line edits, group
// box titles, window titles of none) whose code points are not all in the widget's font, each
// described as "<class> '<text>': U+XXXX ...". A font without a glyph falls back to the other
// installed fonts, as the rendering does; a code point no installed font has is a fault.
std::vector<std::string> missingGlyphs(const QWidget& root);

// The number of distinct colours in `image`, up to `limit`.
int distinctColours(const QImage& image, int limit);

// Grabs `widget` and saves it as a PNG at `file` (its folders made); the grabbed image.
QImage saveScreenshot(QWidget& widget, const std::filesystem::path& file);

}  // namespace tessel::views::testing
