#pragma once

#include <QWidget>

namespace tessel::views {

struct ViewContext;

// The line that closes both capability pages: a speech bubble and "Describe your task in a
// connected AI assistant to use these capabilities.", footnote, secondary, wrapping.
QWidget* makeCapabilityFooter(ViewContext& context);

}  // namespace tessel::views
