#pragma once

#include <QWidget>

#include "views/kit/view_context.h"
#include "views/presenters/agent_presentation.h"

namespace tessel::views {

// An agent named on the connection card: its symbol and title (caption, medium) on a capsule of
// the tertiary fill, padded 9 across and 5 down. Not interactive.
QWidget* makeAgentChip(const ViewContext& context, const SymbolLabel& chip,
                       QWidget* parent = nullptr);

}  // namespace tessel::views
