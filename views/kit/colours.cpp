/*
 * Resolves colour names through one fixed table and applies the result to widgets. A colour's own
 * alpha is multiplied by the caller's opacity, and both painting code and palettes go through
 * namedColour(), so a name looks the same wherever it is used.
 */
#include "views/kit/colours.h"

#include <QPalette>
#include <QWidget>

namespace tessel::views {
namespace {

struct NamedColour {
  std::string_view name;
  QRgb rgb;
  // The colour's own alpha, before the caller's opacity.
  double alpha;
};

// The light appearance of the desktop's system colours.
constexpr NamedColour kColours[] = {
    {"primary", qRgb(0x1d, 0x1d, 0x1f), 0.85},
    {"secondary", qRgb(0x3c, 0x3c, 0x43), 0.6},
    {"tertiary", qRgb(0x3c, 0x3c, 0x43), 0.3},
    {"quaternary", qRgb(0x3c, 0x3c, 0x43), 0.18},
    // The window's tint, indigo, is the accent of every page.
    {"accent", qRgb(0x58, 0x56, 0xd6), 1.0},
    {"blue", qRgb(0x00, 0x7a, 0xff), 1.0},
    {"green", qRgb(0x28, 0xa7, 0x45), 1.0},
    {"orange", qRgb(0xff, 0x95, 0x00), 1.0},
    {"red", qRgb(0xff, 0x3b, 0x30), 1.0},
    {"yellow", qRgb(0xff, 0xcc, 0x00), 1.0},
    {"indigo", qRgb(0x58, 0x56, 0xd6), 1.0},
    {"purple", qRgb(0xaf, 0x52, 0xde), 1.0},
    {"gray", qRgb(0x8e, 0x8e, 0x93), 1.0},
    {"separator", qRgb(0x00, 0x00, 0x00), 0.1},
    {"windowBackground", qRgb(0xec, 0xec, 0xec), 1.0},
    {"cardBackground", qRgb(0xff, 0xff, 0xff), 1.0},
};

const NamedColour* find(std::string_view name) {
  for (const NamedColour& colour : kColours) {
    if (colour.name == name) return &colour;
  }
  return nullptr;
}

}  // namespace

QColor namedColour(std::string_view name, double opacity) {
  const NamedColour* entry = find(name);
  // The fallback is taken by position, so "primary" has to stay the first entry of the table.
  if (entry == nullptr) entry = &kColours[0];
  QColor colour = QColor::fromRgb(entry->rgb);
  // For example, "secondary" at opacity 0.5 gives 0.6 * 0.5 = 0.3.
  colour.setAlphaF(static_cast<float>(entry->alpha * opacity));
  return colour;
}

bool isNamedColour(std::string_view name) { return find(name) != nullptr; }

void applyColour(QWidget* widget, std::string_view name, double opacity) {
  const QColor colour = namedColour(name, opacity);
  QPalette palette = widget->palette();
  // The Disabled group is left as it was, so a disabled widget does not take on the named colour.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  }
  widget->setPalette(palette);
  // The length is passed because a string_view need not end in a null. An unknown name is recorded
  // as given, though the primary colour is painted.
  widget->setProperty("colour", QString::fromLatin1(name.data(), name.size()));
  widget->setProperty("colourOpacity", opacity);
}

}  // namespace tessel::views
