#pragma once

#include <QLabel>

#include "views/kit/view_context.h"

namespace tessel::views {

// The cost note at the top of the connection card (footnote, secondary, wrapping).
QLabel* makeWebAIConnectionPricingNote(const ViewContext& context, QWidget* parent = nullptr);

}  // namespace tessel::views
