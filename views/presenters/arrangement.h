#pragma once

#include <ostream>
#include <span>

namespace tessel::views {

// How a group of elements is laid out: side by side, or one above the other.
enum class Arrangement { row, column };

void PrintTo(Arrangement arrangement, std::ostream* out);

// A row when the elements' widths plus `spacing` between neighbours fit in `availableWidth`,
// else a column. No elements make a row.
Arrangement chooseArrangement(std::span<const int> widths, int spacing, int availableWidth);

}  // namespace tessel::views
