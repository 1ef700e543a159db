/*
 * Builds two labels and stacks them in a vertical layout without outer margins, so the header adds
 * no space of its own around them.
 */
#include "views/kit/page_header.h"

#include <QVBoxLayout>

#include "views/kit/labels.h"

namespace tessel::views {

PageHeader::PageHeader(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(5);
  title_ = makeLabel(title, TextStyle::title, "primary", QFont::DemiBold, this);
  subtitle_ = makeLabel(subtitle, TextStyle::body, "secondary", std::nullopt, this);
  stack->addWidget(title_);
  stack->addWidget(subtitle_);
}

}  // namespace tessel::views
