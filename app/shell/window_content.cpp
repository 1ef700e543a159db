/*
 * Builds a window content factory that keeps its own copy of the name, so it can be called after
 * placeholderContent() has returned, once per window.
 */
#include "app/shell/window_content.h"

#include <QFont>
#include <QLabel>

namespace tessel::app {

WindowContentFactory placeholderContent(std::string displayName) {
  return [displayName](QWidget* parent) -> QWidget* {
    auto* label = new QLabel(QString::fromStdString(displayName), parent);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    label->setFont(font);
    label->setMinimumSize(480, 360);
    return label;
  };
}

}  // namespace tessel::app
