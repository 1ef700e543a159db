/*
 * Derives content and column widths by integer arithmetic. Measured 900 gives content 820, halves
 * of 402 and thirds of 262; measured 40 gives 0 throughout.
 */
#include "views/presenters/content_width.h"

#include <algorithm>

namespace tessel::views {

int contentWidth(int measuredWidth) {
  return std::clamp(measuredWidth - 2 * kPagePadding, 0, kMaximumContentWidth);
}

int halfColumnWidth(int contentWidth) {
  return std::max(0, (contentWidth - kColumnSpacing) / 2);
}

int thirdColumnWidth(int contentWidth) {
  return std::max(0, (contentWidth - 2 * kColumnSpacing) / 3);
}

}  // namespace tessel::views
