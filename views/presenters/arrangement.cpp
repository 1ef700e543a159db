/*
 * Chooses a row or a column by comparing the width the elements need with the width they are
 * given.
 */
#include "views/presenters/arrangement.h"

#include <numeric>

namespace tessel::views {

void PrintTo(Arrangement arrangement, std::ostream* out) {
  *out << (arrangement == Arrangement::row ? "row" : "column");
}

Arrangement chooseArrangement(std::span<const int> widths, int spacing, int availableWidth) {
  // An empty span has to leave here, since the unsigned size() - 1 below would wrap around.
  if (widths.empty()) return Arrangement::row;
  // Widths 100 and 80 with spacing 12 need 192: an available width of 192 gives a row, 191 a
  // column.
  const int needed = std::accumulate(widths.begin(), widths.end(), 0) +
                     spacing * static_cast<int>(widths.size() - 1);
  return needed <= availableWidth ? Arrangement::row : Arrangement::column;
}

}  // namespace tessel::views
