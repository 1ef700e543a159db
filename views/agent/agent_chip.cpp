/*
 * Builds a chip as a capsule-shaped panel holding a symbol and a one-line caption, sized to its
 * content.
 */
#include "views/agent/agent_chip.h"

#include <QFontMetrics>
#include <QHBoxLayout>

#include "views/kit/filled_shape.h"
#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"

namespace tessel::views {
namespace {

constexpr double kChipOpacity = 0.3;
constexpr QMargins kChipPadding(9, 5, 9, 5);
constexpr int kSymbolSpacing = 4;

}  // namespace

QWidget* makeAgentChip(const ViewContext& context, const SymbolLabel& chip, QWidget* parent) {
  auto* panel = new FilledShape("quaternary", kChipOpacity, FilledShape::kCapsule, parent);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(kChipPadding);
  row->setSpacing(kSymbolSpacing);
  const QString title = text(context, chip.text);
  QLabel* label = makeLabel(title, TextStyle::caption, "primary", QFont::Medium);
  label->setWordWrap(false);
  // The symbol is as high as a line of the caption, so it follows the label's font.
  const int size = QFontMetrics(label->font()).height();
  row->addWidget(new SymbolView(chip.symbol, "primary", size));
  row->addWidget(label);
  // Fixed both ways, so a wider or taller row can't stretch the capsule beyond its size hint.
  panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Names the whole panel for assistive tools by its title.
  panel->setAccessibleName(title);
  return panel;
}

}  // namespace tessel::views
