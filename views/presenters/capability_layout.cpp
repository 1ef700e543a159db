/*
 * Turns a content width into the arrangements and card widths of the capability pages. Two
 * thresholds decide everything on the page, while the browser card's sample is placed by a
 * separate check on the width inside that card.
 */
#include "views/presenters/capability_layout.h"

#include "views/presenters/content_width.h"

namespace tessel::views {

CapabilityPageLayout capabilityPageLayout(int contentWidth) {
  // The two checks are independent: at 550 the pairs stand in a row with cards 267 wide, while the
  // documents and workflow are still stacked at the full 550.
  const bool pairsFit = contentWidth >= kTwoCardRowMinimumWidth;
  const bool threeFit = contentWidth >= kThreeCardRowMinimumWidth;
  return {
      .pairs = pairsFit ? Arrangement::row : Arrangement::column,
      .pairCardWidth = pairsFit ? halfColumnWidth(contentWidth) : contentWidth,
      .documents = threeFit ? Arrangement::row : Arrangement::column,
      .documentCardWidth = threeFit ? thirdColumnWidth(contentWidth) : contentWidth,
      .workflow = threeFit ? Arrangement::row : Arrangement::column,
      .workflowArrow = threeFit ? "arrow.right" : "arrow.down",
  };
}

Arrangement browserSampleArrangement(int widthInsideCard) {
  // 280 + 24 + 260 makes 564, the smallest inner width that puts the sample beside the content.
  const int besideWidth = kBrowserCardContentWidth + kBrowserSampleGap + kBrowserSampleWidth;
  return widthInsideCard >= besideWidth ? Arrangement::row
                                        : Arrangement::column;
}

}  // namespace tessel::views
