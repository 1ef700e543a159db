#pragma once

#include <QWidget>

#include "views/kit/view_context.h"

namespace tessel::views {

// What a connected agent can do: a heading and three rows (symbol, title, description) split by
// dividers; plain content, not a card, its texts selectable.
QWidget* makeCodingCapabilityShowcase(const ViewContext& context, QWidget* parent = nullptr);

}  // namespace tessel::views
