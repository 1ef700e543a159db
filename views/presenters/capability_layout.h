#pragma once

#include <string_view>

#include "views/presenters/arrangement.h"

namespace tessel::views {

// The content widths from which two cards, and three cards or the workflow's steps, stand side
// by side: each of two columns is then at least 260 wide, each of three at least 180.
inline constexpr int kTwoCardRowMinimumWidth = 536;
inline constexpr int kThreeCardRowMinimumWidth = 572;

// Where the capability pages put their cards, for one content width.
struct CapabilityPageLayout {
  // The rows of two cards (Office & Data's first row, Automation's second).
  Arrangement pairs;
  // Each of those cards' width: a column's in a row, the whole content width in a column.
  int pairCardWidth;
  // Office & Data's row of three document cards.
  Arrangement documents;
  int documentCardWidth;
  // The example workflow and the symbol between neighbouring steps.
  Arrangement workflow;
  std::string_view workflowArrow;

  bool operator==(const CapabilityPageLayout&) const = default;
};

// The layout for content width `contentWidth` (see content_width.h).
CapabilityPageLayout capabilityPageLayout(int contentWidth);

// The browser card's content and its product-list sample, each in a frame of fixed width, with
// a gap between them when they stand side by side.
inline constexpr int kBrowserCardContentWidth = 280;
inline constexpr int kBrowserSampleGap = 24;
inline constexpr int kBrowserSampleWidth = 260;

// The sample stands beside the content when both fit in `widthInsideCard` (the card's width
// less its padding); else below it.
Arrangement browserSampleArrangement(int widthInsideCard);

}  // namespace tessel::views
